$cpu=Get-CimInstance Win32_Processor | Measure-Object -Property LoadPercentage -Average
$clock=Get-CimInstance Win32_Processor | Measure-Object -Property CurrentClockSpeed -Average
# MSAcpi_ThermalZoneTemperature reports tenths of a kelvin.
$temp=Get-CimInstance -Namespace root/wmi -ClassName MSAcpi_ThermalZoneTemperature -ErrorAction SilentlyContinue | Select-Object -First 1
$t=0.0
if($temp){$t=[math]::Round(($temp.CurrentTemperature/10)-273.15,1)}
[pscustomobject]@{load=[math]::Round($cpu.Average,1); mhz=$clock.Average; tempC=$t} | ConvertTo-Json -Compress
