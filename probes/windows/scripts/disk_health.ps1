# Reading the reliability counter needs administrator rights and fails on some bus types;
# such a disk is still listed, with its counter values 0.
$out=@()
foreach($d in Get-PhysicalDisk){
  $r=$null
  try{$r=$d | Get-StorageReliabilityCounter -ErrorAction Stop}catch{$r=$null}
  $out+=[pscustomobject]@{name="$($d.FriendlyName)"; media="$($d.MediaType)"; bus="$($d.BusType)"; health="$($d.HealthStatus)"; wear=$(if($r){$r.Wear}else{0}); tempC=$(if($r){$r.Temperature}else{0}); readErrors=$(if($r){$r.ReadErrorsTotal}else{0}); writeErrors=$(if($r){$r.WriteErrorsTotal}else{0}); powerOnHours=$(if($r){$r.PowerOnHours}else{0}); sizeGb=[math]::Round($d.Size/1GB,1)}
}
$out | ConvertTo-Json -Depth 4 -Compress
