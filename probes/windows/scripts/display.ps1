$g=Get-CimInstance Win32_VideoController | Select-Object -First 1
$mon=(@(Get-CimInstance -Namespace root\wmi -ClassName WmiMonitorID | ForEach-Object { (-join [char[]]($_.UserFriendlyName | Where-Object {$_ -ne 0})) }) -join ' | ')
[pscustomobject]@{width=$g.CurrentHorizontalResolution; height=$g.CurrentVerticalResolution; refreshHz=$g.CurrentRefreshRate; colorDepth=$g.CurrentBitsPerPixel; monitors=$mon} | ConvertTo-Json -Compress
