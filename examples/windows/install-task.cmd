@echo off
rem Makes a Task Scheduler task that runs QUELDAR every night at 04:30 in the
rem board folder, the folder that holds QUELDAR.CFG, as the account that owns
rem the board's files (BBS), not as SYSTEM: see README.txt. /np keeps no
rem password: the task runs whether or not the account is logged on, with
rem local disks only (for a board on a network share, /rp * instead).
rem The task runs run-logged.cmd of this folder: the report goes to NUL, and
rem the notice of each run that does not end with status 0 is added to
rem QUELDAR.LOG in the board folder, after the date and time of the run.
rem Adjust the two folders and the account, then run this once from an
rem administrator's command prompt; /f replaces a task made before, so an
rem edited script runs again without a question.
rem The same task as an XML definition: schtasks /create /tn QUELDAR /xml queldar-task.xml
rem Run it once by hand with: schtasks /run /tn QUELDAR
rem schtasks.exe by its full path: a schtasks.cmd or schtasks.bat in the
rem current folder would otherwise be run in its place.
"%SystemRoot%\System32\schtasks.exe" /create /f /tn QUELDAR /sc daily /st 04:30 /ru BBS /np /tr "cmd.exe /c cd /d C:\BBS && C:\QUELDAR\task-scheduler\run-logged.cmd QUELDAR.CFG"
