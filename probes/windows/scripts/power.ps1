$b=Get-CimInstance Win32_Battery | Select-Object -First 1
# MSAcpi_ThermalZoneTemperature reports tenths of a kelvin.
$temp=Get-CimInstance -Namespace root/wmi -ClassName MSAcpi_ThermalZoneTemperature -ErrorAction SilentlyContinue | Select-Object -First 1
$t=0.0
if($temp){$t=[math]::Round(($temp.CurrentTemperature/10)-273.15,1)}
# Battery capacities are reported in mWh.
$design=Get-CimInstance -Namespace root/wmi -ClassName BatteryStaticData -ErrorAction SilentlyContinue | Select-Object -First 1
$full=Get-CimInstance -Namespace root/wmi -ClassName BatteryFullChargedCapacity -ErrorAction SilentlyContinue | Select-Object -First 1
$designWh=0.0
if($design){$designWh=[math]::Round($design.DesignedCapacity/1000,1)}
$fullWh=0.0
if($full){$fullWh=[math]::Round($full.FullChargedCapacity/1000,1)}
$health=0.0
if($designWh -gt 0 -and $fullWh -gt 0){$health=[math]::Round($fullWh/$designWh*100,1)}
[pscustomobject]@{batteryPresent=[bool]$b; chargePercent=$(if($b){$b.EstimatedChargeRemaining}else{0}); status=$(if($b){$b.BatteryStatus}else{0}); designWh=$designWh; fullWh=$fullWh; healthPercent=$health; acOnline=$(if($b){$b.BatteryStatus -ne 1}else{$true}); tempC=$t} | ConvertTo-Json -Compress
