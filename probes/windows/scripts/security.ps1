$sb='Unsupported'
try{ if(Confirm-SecureBootUEFI -ErrorAction Stop){$sb='On'}else{$sb='Off'} }catch{}
$tpm='Not present'
try{ $t=Get-Tpm -ErrorAction Stop; if($t.TpmPresent){$tpm="Present, ready=$($t.TpmReady)"} }catch{}
$def='Unknown'
try{ $m=Get-MpComputerStatus -ErrorAction Stop; $def="Real-time=$($m.RealTimeProtectionEnabled), antivirus=$($m.AntivirusEnabled)" }catch{}
$fw='Unknown'
try{ $fw=(Get-NetFirewallProfile -ErrorAction Stop | ForEach-Object { "$($_.Name)=$($_.Enabled)" }) -join ', ' }catch{}
$bl='Unknown'
try{ $b=Get-BitLockerVolume -ErrorAction Stop | Select-Object -First 1; if($b){$bl="$($b.ProtectionStatus)"} }catch{}
$reboot=(Test-Path 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Component Based Servicing\RebootPending') -or (Test-Path 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate\Auto Update\RebootRequired')
$q=Get-CimInstance Win32_QuickFixEngineering | Sort-Object InstalledOn -Descending | Select-Object -First 1
$os=Get-CimInstance Win32_OperatingSystem
[pscustomobject]@{secureBoot=$sb; tpm=$tpm; defender=$def; firewall=$fw; bitLocker=$bl; pendingReboot=[bool]$reboot; latestUpdate="$($q.HotFixID) $($q.InstalledOn)"; osBuild="$($os.Caption) $($os.Version) $($os.BuildNumber)"} | ConvertTo-Json -Compress
