#!/usr/bin/env bash
# Stands in for powershell.exe in tests: runs real PowerShell 7 with the arguments it was given,
# except that the last one, the script, gets the mocks file put in front of it. Tests install it
# as "powershell.exe" and "powershell" (see README.md, "Real PowerShell").
#   TARVO_PWSH                the pwsh program
#   TARVO_PWSH_MOCKS          the mocks file (testing/pwsh_mocks.ps1)
#   TARVO_PWSH_MOCKS_VARIANT  which machine the mocks describe; empty for the laptop
# Start it only inside scripts/isolated.
set -euo pipefail
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 POWERSHELL_TELEMETRY_OPTOUT=1 \
  POWERSHELL_UPDATECHECK=Off
if [[ -z ${TARVO_PWSH:-} || -z ${TARVO_PWSH_MOCKS:-} ]]; then
  echo "pwsh wrapper: TARVO_PWSH and TARVO_PWSH_MOCKS must name pwsh and the mocks file" >&2
  exit 2
fi
if [[ $# -eq 0 ]]; then
  echo "pwsh wrapper: no script given" >&2
  exit 2
fi
mocks="$(<"$TARVO_PWSH_MOCKS")"
args=("$@")
last=$(($# - 1))
args[last]="$mocks"$'\n'"${args[last]}"
exec "$TARVO_PWSH" "${args[@]}"
