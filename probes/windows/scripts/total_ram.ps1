[pscustomobject]@{ramGb=[math]::Round((Get-CimInstance Win32_ComputerSystem).TotalPhysicalMemory/1MB,0)} | ConvertTo-Json -Compress
