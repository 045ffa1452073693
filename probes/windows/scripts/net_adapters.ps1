Get-NetAdapter | ForEach-Object {
  [pscustomobject]@{name="$($_.Name)"; desc="$($_.InterfaceDescription)"; state="$($_.Status)"; speed="$($_.LinkSpeed)"; mac="$($_.MacAddress)"; type="$($_.MediaType)"}
} | ConvertTo-Json -Depth 3 -Compress
