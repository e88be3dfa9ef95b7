# Makes ravlo-upload available in PowerShell, with completion of its commands,
# flags and remote file names. Load it from your profile: open it with
#   notepad $PROFILE
# and add a line with the full path of this file, for example
#   . "C:\Tools\ravlo-upload\ravlo-upload-profile.ps1"

# The folder of this file holds ravlo-upload.exe: put it on the PATH when
# the program is not found there already.
if (-not (Get-Command ravlo-upload -CommandType Application -ErrorAction SilentlyContinue)) {
    $env:Path = "$PSScriptRoot;$env:Path"
}

# The program writes its own completion script, so it always matches it.
ravlo-upload completion powershell | Out-String | Invoke-Expression
