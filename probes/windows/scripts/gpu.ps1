$g=Get-CimInstance Win32_VideoController | Select-Object -First 1
# Interpolated, so a missing property reads as empty text and the mode as a bare "x".
[pscustomobject]@{name="$($g.Name)"; vendor="$($g.AdapterCompatibility)"; driver="$($g.DriverVersion)"; memoryMb=[math]::Round($g.AdapterRAM/1MB); resolution="$($g.CurrentHorizontalResolution)x$($g.CurrentVerticalResolution)"; refreshHz=$g.CurrentRefreshRate} | ConvertTo-Json -Compress
