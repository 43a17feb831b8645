@echo off
rem Makes a Task Scheduler task that runs QUELDAR every night at 04:30 in the
rem board folder, the folder that holds QUELDAR.CFG, and keeps its reports in
rem a log beside it. Adjust the two folders, then run this once from an
rem administrator's command prompt (or give /ru the board's account).
rem The same task as an XML definition: schtasks /create /tn QUELDAR /xml queldar-task.xml
rem Run it once by hand with: schtasks /run /tn QUELDAR
schtasks /create /tn QUELDAR /sc daily /st 04:30 /ru SYSTEM /tr "cmd.exe /c cd /d C:\BBS && C:\QUELDAR\queldar.exe QUELDAR.CFG >>C:\BBS\QUELDAR.LOG 2>&1"
