@echo off
rem Runs the bundled example script on a copy of the bundled ROM, in demo-run\, so that the
rem files in demo\ never change. Double-click it, or run it from a console.
cd /d "%~dp0"
if exist demo-run rmdir /s /q demo-run
xcopy /e /i /q demo demo-run >nul
cd demo-run
echo == romcodec.exe demo.rom demo_script.txt (in demo-run)
..\romcodec.exe demo.rom demo_script.txt
set status=%errorlevel%
echo == exit status %status%; files written:
dir /b
cd ..
rem A double-clicked window stays open until a key is pressed.
if not "%ROMCODEC_NO_PAUSE%"=="1" pause
exit /b %status%
