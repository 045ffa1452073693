$start=(Get-Date).AddDays(-7)
$events=@(Get-WinEvent -FilterHashtable @{LogName='System'; StartTime=$start; Level=1,2} -ErrorAction SilentlyContinue)
$top=$events | Group-Object ProviderName | Sort-Object Count -Descending | Select-Object -First 5 | ForEach-Object { "$($_.Name): $($_.Count)" }
[pscustomobject]@{
  criticalEvents=@($events | Where-Object { $_.Level -eq 1 }).Count
  warnings=@($events | Where-Object { $_.Level -eq 2 }).Count
  whea=@($events | Where-Object { $_.ProviderName -match 'WHEA' }).Count
  diskErrors=@($events | Where-Object { $_.ProviderName -match 'disk|Ntfs|storahci' }).Count
  bugChecks=@($events | Where-Object { $_.ProviderName -match 'BugCheck' }).Count
  topIssues=$top
} | ConvertTo-Json -Depth 3 -Compress
