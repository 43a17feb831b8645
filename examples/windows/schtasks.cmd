@echo off
rem Makes a Task Scheduler task that runs QUELDAR every night at 04:30 in the
rem board folder, the folder that holds QUELDAR.CFG, as the account that owns
rem the board's files (BBS), not as SYSTEM: see README.txt. /np keeps no
rem password: the task runs whether or not the account is logged on, with
rem local disks only (for a board on a network share, /rp * instead).
rem The report goes to NUL; the one-line notice of each run that does not end
rem with status 0 is added to QUELDAR.LOG beside QUELDAR.CFG, and the task's
rem history has the time of every run. Adjust the two folders and the
rem account, then run this once from an administrator's command prompt.
rem The same task as an XML definition: schtasks /create /tn QUELDAR /xml queldar-task.xml
rem Run it once by hand with: schtasks /run /tn QUELDAR
schtasks /create /tn QUELDAR /sc daily /st 04:30 /ru BBS /np /tr "cmd.exe /c cd /d C:\BBS && C:\QUELDAR\queldar.exe QUELDAR.CFG >NUL 2>>C:\BBS\QUELDAR.LOG"
