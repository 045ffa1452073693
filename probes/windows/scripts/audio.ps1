$s=@(Get-CimInstance Win32_SoundDevice | ForEach-Object { "$($_.Name) [$($_.Status)]" })
$e=@(Get-PnpDevice -Class AudioEndpoint -Status OK | ForEach-Object { $_.FriendlyName })
ConvertTo-Json -InputObject @($s+$e) -Compress
