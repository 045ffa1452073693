$b=Get-CimInstance Win32_Battery | Select-Object -First 1
# MSAcpi_ThermalZoneTemperature reports tenths of a kelvin.
$temp=Get-CimInstance -Namespace root/wmi -ClassName MSAcpi_ThermalZoneTemperature -ErrorAction SilentlyContinue | Select-Object -First 1
$t=0.0
if($temp){$t=[math]::Round(($temp.CurrentTemperature/10)-273.15,1)}
# Capacities are mWh unless the battery counts in relative units (Capabilities flag 0x40000000),
# and 0xFFFFFFFF means unknown; either leaves the capacity absent (null). Each battery's full
# charge is the one with its InstanceName; design and full charge are summed over the batteries.
$static=@(Get-CimInstance -Namespace root/wmi -ClassName BatteryStaticData -ErrorAction SilentlyContinue)
$charged=@(Get-CimInstance -Namespace root/wmi -ClassName BatteryFullChargedCapacity -ErrorAction SilentlyContinue)
$unknown=[uint32]::MaxValue
$designMwh=$null
$fullMwh=$null
if($static.Count -gt 0){
  $designMwh=0.0
  $fullMwh=0.0
  foreach($s in $static){
    $f=$charged | Where-Object {$_.InstanceName -eq $s.InstanceName} | Select-Object -First 1
    $relative=($s.Capabilities -band 0x40000000) -ne 0
    $d=$s.DesignedCapacity
    if($relative -or $null -eq $d -or $d -eq $unknown){$designMwh=$null}elseif($null -ne $designMwh){$designMwh+=$d}
    $c=$(if($f){$f.FullChargedCapacity}else{$null})
    if($relative -or $null -eq $c -or $c -eq $unknown){$fullMwh=$null}elseif($null -ne $fullMwh){$fullMwh+=$c}
  }
}
$designWh=$null
$fullWh=$null
$health=$null
if($null -ne $designMwh){$designWh=[math]::Round($designMwh/1000,1)}
if($null -ne $fullMwh){$fullWh=[math]::Round($fullMwh/1000,1)}
# From the mWh themselves: 34960 of 50000 is 69.92, below 70, however the watt-hours round.
if($null -ne $designMwh -and $designMwh -gt 0 -and $null -ne $fullMwh){$health=$fullMwh/$designMwh*100}
[pscustomobject]@{batteryPresent=[bool]$b; chargePercent=$(if($b){$b.EstimatedChargeRemaining}else{0}); status=$(if($b){$b.BatteryStatus}else{0}); designWh=$designWh; fullWh=$fullWh; healthPercent=$health; acOnline=$(if($b){$b.BatteryStatus -ne 1}else{$true}); tempC=$t} | ConvertTo-Json -Compress
