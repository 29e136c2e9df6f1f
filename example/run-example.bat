@echo off
rem Runs TALLYRPT and then RANKLST on the example drive in the folder "example" beside this
rem file, which stands for drive C:, and shows the listing they made, C:\ZEL\UNPOP.TXT.
setlocal
set "DOS_DRIVE_C=%~dp0example"
"%~dp0tallyrpt.exe"
if errorlevel 1 exit /b %errorlevel%
"%~dp0ranklst.exe"
if errorlevel 1 exit /b %errorlevel%
echo --- C:\ZEL\UNPOP.TXT, the least downloaded files first
type "%~dp0example\ZEL\UNPOP.TXT"
