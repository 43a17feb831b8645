@echo off
rem Runs queldar.exe (the one in the folder above this one) in the current
rem folder, the board folder, with the arguments given (none: QUELDAR.CFG).
rem The report goes to NUL. When the run does not end with status 0, each
rem line of its notice is added to QUELDAR.LOG in the current folder after
rem the date and time the run started, so the log tells which night failed.
rem Ends with the program's exit status, the task's "Last Run Result".
setlocal
set started=%DATE% %TIME%
rem The notice is held under the configuration file's name with .ERR, so
rem that areas run at the same time in one folder keep theirs apart.
set held=%~n1.ERR
if "%~n1"=="" set held=QUELDAR.ERR
"%~dp0..\queldar.exe" %* >NUL 2>"%held%"
set status=%ERRORLEVEL%
if not %status%==0 (
  for /f "usebackq delims=" %%L in ("%held%") do >>QUELDAR.LOG echo %started% %%L
  for %%F in ("%held%") do if %%~zF==0 >>QUELDAR.LOG echo %started% queldar.exe ended with exit status %status% and no notice
)
del "%held%"
exit /b %status%
