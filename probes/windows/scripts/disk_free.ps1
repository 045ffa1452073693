# $p, the path asked about, is set in front of this script.
$name=[IO.Path]::GetPathRoot($p).TrimEnd('\').TrimEnd(':')
$drive=Get-PSDrive -Name $name
[pscustomobject]@{freeMb=[math]::Round($drive.Free/1MB)} | ConvertTo-Json -Compress
