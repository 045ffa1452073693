[pscustomobject]@{availableMb=[math]::Round((Get-CimInstance Win32_OperatingSystem).FreePhysicalMemory/1KB,0)} | ConvertTo-Json -Compress
