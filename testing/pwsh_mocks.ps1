# Stand-ins for the Windows commands the agent's scripts call, for running those scripts
# unchanged under PowerShell 7 off Windows (see README.md, "Real PowerShell"). The wrapper puts
# this file in front of every script it runs.
#
# Two machines: a laptop (the default) and, with TARVO_PWSH_MOCKS_VARIANT=desktop, a desktop
# that has one of several things where the laptop has more or none: one network adapter, one
# disk whose reliability counter cannot be read, no battery, no thermal zone, two monitors, a
# week whose errors all come from one provider, and a security set-up that fails or reads off.
# The other variants are the laptop with one thing changed (see the end of the machines):
# battery-relative, battery-unknown, battery-worn, battery-dead and battery-twin report its
# battery capacity in the other ways Windows can; abroad names it in French and Japanese and
# writes its output in an OEM code page, as Windows PowerShell does when its output is
# redirected.
#
# The values carry the types Windows gives them (UInt16/UInt32/UInt64 counters, DateTime dates,
# enumerations for the storage, firewall and BitLocker states), so a script that hands one of
# them to ConvertTo-Json as it is prints what Windows would: a number for an enumeration.
# Names here start with Mock so that no script variable can hide them.

enum MockMediaType { Unspecified = 0; HDD = 3; SSD = 4; SCM = 5 }
enum MockBusType { Unknown = 0; SCSI = 1; USB = 7; SATA = 11; SD = 12; NVMe = 17 }
enum MockHealthStatus { Healthy = 0; Warning = 1; Unhealthy = 2 }
enum MockGpoBoolean { False = 0; True = 1; NotConfigured = 2 }
enum MockProtectionStatus { Off = 0; On = 1; Unknown = 2 }

$MockVariant = "$env:TARVO_PWSH_MOCKS_VARIANT"
$MockDesktop = $MockVariant -eq 'desktop'
$MockNow = Get-Date

# A monitor name as WmiMonitorID gives it: UTF-16 code units, the unused ones 0.
function MockMonitorName([string]$Name, [int]$Units = 13) {
  [uint16[]]@([int[]][char[]]$Name + @(0) * ($Units - $Name.Length))
}

# An event of the System log, $Hours old.
function MockEvent([string]$Provider, [int]$Level, [double]$Hours) {
  [pscustomobject]@{ProviderName = $Provider; Level = [byte]$Level; LogName = 'System'; TimeCreated = $MockNow.AddHours(-$Hours)}
}

# A battery's static data and its full-charge capacity as root/wmi gives them, matched by
# InstanceName. BATTERY_SYSTEM_BATTERY is 0x80000000, BATTERY_CAPACITY_RELATIVE 0x40000000;
# BATTERY_UNKNOWN_CAPACITY is 0xFFFFFFFF.
$MockSystemBattery = [uint32]2147483648
$MockRelativeCapacity = [uint32]1073741824
$MockUnknownCapacity = [uint32]::MaxValue
function MockBatteryStatic([string]$Instance, [uint32]$Design, [uint32]$Capabilities = $MockSystemBattery) {
  [pscustomobject]@{InstanceName = $Instance; Active = $true; Capabilities = $Capabilities; DesignedCapacity = $Design; Chemistry = [uint32]1852797260; ManufactureName = 'SMP'}
}
function MockBatteryFull([string]$Instance, [uint32]$Full) {
  [pscustomobject]@{InstanceName = $Instance; Active = $true; FullChargedCapacity = $Full; Tag = [uint32]1}
}

if (-not $MockDesktop) {
  $env:COMPUTERNAME = 'TARVO-T14S'
  $MockCim = @{
    'root/cimv2:Win32_OperatingSystem' = [pscustomobject]@{Caption = 'Microsoft Windows 11 Pro'; Version = '10.0.22631'; BuildNumber = '22631'; OSArchitecture = '64-bit'; FreePhysicalMemory = [uint64]6270000; LastBootUpTime = [datetime]::new(2024, 5, 6, 7, 8, 9, [DateTimeKind]::Local)}
    'root/cimv2:Win32_ComputerSystem' = [pscustomobject]@{Name = 'TARVO-T14S'; Manufacturer = 'LENOVO'; Model = '21BR0034GE'; HypervisorPresent = $true; TotalPhysicalMemory = [uint64]17094688768}
    'root/cimv2:Win32_Processor' = [pscustomobject]@{Name = '12th Gen Intel(R) Core(TM) i7-1260P'; NumberOfCores = [uint32]12; NumberOfLogicalProcessors = [uint32]16; MaxClockSpeed = [uint32]2100; CurrentClockSpeed = [uint32]1896; LoadPercentage = [uint16]37; SocketDesignation = 'U3E1'}
    'root/cimv2:Win32_BaseBoard' = [pscustomobject]@{Manufacturer = 'LENOVO'; Product = '21BR0034GE'}
    'root/cimv2:Win32_BIOS' = [pscustomobject]@{Manufacturer = 'LENOVO'; SMBIOSBIOSVersion = 'N3MET18W (1.17 )'; ReleaseDate = [datetime]::new(2023, 5, 14, 0, 0, 0, [DateTimeKind]::Local)}
    'root/cimv2:Win32_PhysicalMemory' = @(
      [pscustomobject]@{Manufacturer = 'Samsung'; PartNumber = 'M425R1GB4BB0-CQKOL'; Capacity = [uint64]8589934592; Speed = [uint32]4800; DeviceLocator = 'DIMM 0'}
      [pscustomobject]@{Manufacturer = 'Samsung'; PartNumber = 'M425R1GB4BB0-CQKOL'; Capacity = [uint64]8589934592; Speed = [uint32]4800; DeviceLocator = 'DIMM 1'})
    # AdapterRAM in bytes; 4 KiB short of 2 GiB rounds to 2048 MB.
    'root/cimv2:Win32_VideoController' = [pscustomobject]@{Name = 'Intel(R) Iris(R) Xe Graphics'; AdapterCompatibility = 'Intel Corporation'; DriverVersion = '31.0.101.4502'; AdapterRAM = [uint32]2147479552; CurrentHorizontalResolution = [uint32]2880; CurrentVerticalResolution = [uint32]1800; CurrentRefreshRate = [uint32]90; CurrentBitsPerPixel = [uint32]32}
    'root/cimv2:Win32_DiskDrive' = [pscustomobject]@{Model = 'SAMSUNG MZVL2512HCJQ-00BL7'; Size = [uint64]512105932800; InterfaceType = 'SCSI'}
    'root/cimv2:Win32_Battery' = [pscustomobject]@{Name = '5B10W51867'; EstimatedChargeRemaining = [uint16]76; BatteryStatus = [uint16]1}
    'root/cimv2:Win32_SoundDevice' = @(
      [pscustomobject]@{Name = 'Realtek(R) Audio'; Status = 'OK'}
      [pscustomobject]@{Name = 'Intel® Smart Sound Technology for Digital Microphones'; Status = 'OK'})
    # Out of date order, and one without a date, as Windows lists them.
    'root/cimv2:Win32_QuickFixEngineering' = @(
      [pscustomobject]@{HotFixID = 'KB5033375'; InstalledOn = [datetime]::new(2023, 12, 12)}
      [pscustomobject]@{HotFixID = 'KB5034441'; InstalledOn = [datetime]::new(2024, 2, 13)}
      [pscustomobject]@{HotFixID = 'KB5012170'; InstalledOn = $null}
      [pscustomobject]@{HotFixID = 'KB5034123'; InstalledOn = [datetime]::new(2024, 1, 9)})
    'root/wmi:WmiMonitorID' = [pscustomobject]@{InstanceName = 'DISPLAY\GSM5B08\5&1a2b3c4d&0&UID4352_0'; UserFriendlyName = (MockMonitorName 'LG HDR 4K')}
    # 3132 tenths of a kelvin is 40.05 degrees Celsius; only the first zone is read.
    'root/wmi:MSAcpi_ThermalZoneTemperature' = @(
      [pscustomobject]@{InstanceName = 'ACPI\ThermalZone\THM0_0'; CurrentTemperature = [uint32]3132}
      [pscustomobject]@{InstanceName = 'ACPI\ThermalZone\THM1_0'; CurrentTemperature = [uint32]3232})
    # Capacities in mWh: Capabilities has the system-battery flag (0x80000000) alone.
    'root/wmi:BatteryStaticData' = (MockBatteryStatic 'ACPI\PNP0C0A\1_0' 57000)
    'root/wmi:BatteryFullChargedCapacity' = (MockBatteryFull 'ACPI\PNP0C0A\1_0' 51420)
  }
  $MockPhysicalDisks = @(
    [pscustomobject]@{DeviceId = '0'; FriendlyName = 'SAMSUNG MZVL2512HCJQ-00BL7'; MediaType = [MockMediaType]::SSD; BusType = [MockBusType]::NVMe; HealthStatus = [MockHealthStatus]::Healthy; Size = [uint64]512110190592})
  $MockReliability = @{
    '0' = [pscustomobject]@{DeviceId = '0'; Wear = [byte]2; Temperature = [uint16]38; ReadErrorsTotal = [uint64]0; WriteErrorsTotal = [uint64]0; PowerOnHours = [uint64]2817}
  }
  $MockNetAdapters = @(
    [pscustomobject]@{Name = 'Wi-Fi'; InterfaceDescription = 'Intel(R) Wi-Fi 6E AX211 160MHz'; Status = 'Up'; LinkSpeed = '866.7 Mbps'; MacAddress = '3C-A6-F6-12-34-56'; MediaType = 'Native 802.11'}
    [pscustomobject]@{Name = 'Ethernet'; InterfaceDescription = 'Intel(R) Ethernet Connection (16) I219-V'; Status = 'Disconnected'; LinkSpeed = '0 bps'; MacAddress = '3C-A6-F6-65-43-21'; MediaType = '802.3'})
  $MockPnpDevices = @(
    [pscustomobject]@{Class = 'AudioEndpoint'; FriendlyName = 'Speakers & Headphones (Realtek(R) Audio)'; Status = 'OK'}
    [pscustomobject]@{Class = 'AudioEndpoint'; FriendlyName = 'Headset (WH-1000XM4)'; Status = 'Unknown'}
    [pscustomobject]@{Class = 'Camera'; FriendlyName = 'Integrated Camera'; Status = 'OK'}
    [pscustomobject]@{Class = 'AudioEndpoint'; FriendlyName = 'Microphone Array (Intel® Smart Sound Technology for Digital Microphones)'; Status = 'OK'})
  # Seven providers with distinct counts for the top five, plus a warning (level 3) and an
  # error older than a week, which the filter leaves out.
  $MockEvents = @(
    1..6 | ForEach-Object { MockEvent 'Service Control Manager' 2 (10 * $_) }
    1..5 | ForEach-Object { MockEvent 'Microsoft-Windows-WHEA-Logger' 2 (11 * $_) }
    1..4 | ForEach-Object { MockEvent 'Microsoft-Windows-DistributedCOM' 2 (12 * $_) }
    1..3 | ForEach-Object { MockEvent 'disk' 2 (13 * $_) }
    1..2 | ForEach-Object { MockEvent 'Microsoft-Windows-Kernel-Power' 1 (14 * $_) }
    MockEvent 'Microsoft-Windows-Ntfs' 2 20
    MockEvent 'BugCheck' 2 30
    MockEvent 'Microsoft-Windows-Time-Service' 3 5
    MockEvent 'Microsoft-Windows-Kernel-Power' 1 (24 * 10))
  $MockTpm = [pscustomobject]@{TpmPresent = $true; TpmReady = $true; TpmEnabled = $true}
  $MockSecureBoot = $true
  $MockDefender = [pscustomobject]@{RealTimeProtectionEnabled = $true; AntivirusEnabled = $true}
  $MockFirewall = @(
    [pscustomobject]@{Name = 'Domain'; Enabled = [MockGpoBoolean]::True}
    [pscustomobject]@{Name = 'Private'; Enabled = [MockGpoBoolean]::True}
    [pscustomobject]@{Name = 'Public'; Enabled = [MockGpoBoolean]::True})
  $MockBitLocker = @([pscustomobject]@{MountPoint = 'C:'; ProtectionStatus = [MockProtectionStatus]::On})
  $MockRegistryKeys = @('HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Component Based Servicing\RebootPending')
} else {
  $env:COMPUTERNAME = 'TARVO-TOWER'
  $MockCim = @{
    'root/cimv2:Win32_OperatingSystem' = [pscustomobject]@{Caption = 'Microsoft Windows 10 Home'; Version = '10.0.19045'; BuildNumber = '19045'; OSArchitecture = '64-bit'; FreePhysicalMemory = [uint64]21474836; LastBootUpTime = [datetime]::new(2024, 6, 1, 18, 30, 0, [DateTimeKind]::Local)}
    'root/cimv2:Win32_ComputerSystem' = [pscustomobject]@{Name = 'TARVO-TOWER'; Manufacturer = 'Micro-Star International Co., Ltd.'; Model = 'MS-7C91'; HypervisorPresent = $false; TotalPhysicalMemory = [uint64]34287857664}
    'root/cimv2:Win32_Processor' = [pscustomobject]@{Name = 'AMD Ryzen 7 5800X 8-Core Processor'; NumberOfCores = [uint32]8; NumberOfLogicalProcessors = [uint32]16; MaxClockSpeed = [uint32]3801; CurrentClockSpeed = [uint32]3801; LoadPercentage = [uint16]4; SocketDesignation = 'AM4'}
    'root/cimv2:Win32_BaseBoard' = [pscustomobject]@{Manufacturer = 'Micro-Star International Co., Ltd.'; Product = 'MAG B550 TOMAHAWK (MS-7C91)'}
    'root/cimv2:Win32_BIOS' = [pscustomobject]@{Manufacturer = 'American Megatrends International, LLC.'; SMBIOSBIOSVersion = 'A.G0'; ReleaseDate = [datetime]::new(2023, 3, 29, 0, 0, 0, [DateTimeKind]::Local)}
    'root/cimv2:Win32_PhysicalMemory' = @(
      [pscustomobject]@{Manufacturer = 'Kingston'; PartNumber = 'KF3600C18D4/16GX'; Capacity = [uint64]17179869184; Speed = [uint32]3600; DeviceLocator = 'DIMM 1'}
      [pscustomobject]@{Manufacturer = 'Kingston'; PartNumber = 'KF3600C18D4/16GX'; Capacity = [uint64]17179869184; Speed = [uint32]3600; DeviceLocator = 'DIMM 2'})
    # AdapterRAM is a 32-bit property, so the 12 GB card reports 1 MB short of 4 GiB.
    'root/cimv2:Win32_VideoController' = [pscustomobject]@{Name = 'NVIDIA GeForce RTX 3060'; AdapterCompatibility = 'NVIDIA'; DriverVersion = '31.0.15.5222'; AdapterRAM = [uint32]4293918720; CurrentHorizontalResolution = [uint32]2560; CurrentVerticalResolution = [uint32]1440; CurrentRefreshRate = [uint32]144; CurrentBitsPerPixel = [uint32]32}
    'root/cimv2:Win32_DiskDrive' = [pscustomobject]@{Model = 'CT1000MX500SSD1'; Size = [uint64]1000202273280; InterfaceType = 'IDE'}
    'root/cimv2:Win32_SoundDevice' = [pscustomobject]@{Name = 'NVIDIA High Definition Audio'; Status = 'OK'}
    'root/cimv2:Win32_Battery' = @()
    'root/cimv2:Win32_QuickFixEngineering' = @()
    # The second name fills all 13 code units: no zero follows it.
    'root/wmi:WmiMonitorID' = @(
      [pscustomobject]@{InstanceName = 'DISPLAY\DELA1E4\5&2b3c4d5e&0&UID4357_0'; UserFriendlyName = (MockMonitorName 'DELL U2723QE')}
      [pscustomobject]@{InstanceName = 'DISPLAY\PHL0A2D\5&2b3c4d5e&0&UID4358_0'; UserFriendlyName = (MockMonitorName 'PHL 27M1N5500')})
  }
  $MockPhysicalDisks = @(
    [pscustomobject]@{DeviceId = '0'; FriendlyName = 'CT1000MX500SSD1'; MediaType = [MockMediaType]::SSD; BusType = [MockBusType]::SATA; HealthStatus = [MockHealthStatus]::Warning; Size = [uint64]1000204886016})
  # Reading the counter needs administrator rights the agent lacks here.
  $MockReliability = @{}
  $MockNetAdapters = @(
    [pscustomobject]@{Name = 'Ethernet'; InterfaceDescription = 'Realtek PCIe 2.5GbE Family Controller'; Status = 'Up'; LinkSpeed = '1 Gbps'; MacAddress = '00-D8-61-AB-CD-EF'; MediaType = '802.3'})
  $MockPnpDevices = @()
  $MockEvents = @(1..3 | ForEach-Object { MockEvent 'Microsoft-Windows-DistributedCOM' 2 (30 * $_) })
  $MockTpm = [pscustomobject]@{TpmPresent = $false; TpmReady = $false; TpmEnabled = $false}
  $MockSecureBoot = $false
  $MockDefender = $null  # a third-party antivirus has switched Defender's service off
  $MockFirewall = @(
    [pscustomobject]@{Name = 'Domain'; Enabled = [MockGpoBoolean]::True}
    [pscustomobject]@{Name = 'Private'; Enabled = [MockGpoBoolean]::True}
    [pscustomobject]@{Name = 'Public'; Enabled = [MockGpoBoolean]::False})
  $MockBitLocker = @()
  $MockRegistryKeys = @()
}

# The laptop with one thing changed.
switch ($MockVariant) {
  # Capacities in relative units: no watt-hours to read.
  'battery-relative' {
    $MockCim['root/wmi:BatteryStaticData'] = MockBatteryStatic 'ACPI\PNP0C0A\1_0' 100 ($MockSystemBattery -bor $MockRelativeCapacity)
    $MockCim['root/wmi:BatteryFullChargedCapacity'] = MockBatteryFull 'ACPI\PNP0C0A\1_0' 87
  }
  # The design capacity is known, the full charge is not.
  'battery-unknown' {
    $MockCim['root/wmi:BatteryFullChargedCapacity'] = MockBatteryFull 'ACPI\PNP0C0A\1_0' $MockUnknownCapacity
  }
  # 34.96 of 50 Wh: 69.92 %, just below the line that 35.0 Wh would round onto.
  'battery-worn' {
    $MockCim['root/wmi:BatteryStaticData'] = MockBatteryStatic 'ACPI\PNP0C0A\1_0' 50000
    $MockCim['root/wmi:BatteryFullChargedCapacity'] = MockBatteryFull 'ACPI\PNP0C0A\1_0' 34960
  }
  # A battery that no longer takes a charge.
  'battery-dead' {
    $MockCim['root/wmi:BatteryStaticData'] = MockBatteryStatic 'ACPI\PNP0C0A\1_0' 50000
    $MockCim['root/wmi:BatteryFullChargedCapacity'] = MockBatteryFull 'ACPI\PNP0C0A\1_0' 0
  }
  # An internal and a worn-out removable battery, the full charges listed in the other order:
  # 21.132 + 16.775 of 23.48 + 33.55 Wh.
  'battery-twin' {
    $MockCim['root/cimv2:Win32_Battery'] = @(
      [pscustomobject]@{Name = '5B10W51867'; EstimatedChargeRemaining = [uint16]76; BatteryStatus = [uint16]1}
      [pscustomobject]@{Name = '5B10W13975'; EstimatedChargeRemaining = [uint16]41; BatteryStatus = [uint16]1})
    $MockCim['root/wmi:BatteryStaticData'] = @(
      (MockBatteryStatic 'ACPI\PNP0C0A\1_0' 23480)
      (MockBatteryStatic 'ACPI\PNP0C0A\2_0' 33550))
    $MockCim['root/wmi:BatteryFullChargedCapacity'] = @(
      (MockBatteryFull 'ACPI\PNP0C0A\2_0' 16775)
      (MockBatteryFull 'ACPI\PNP0C0A\1_0' 21132))
  }
  # Names outside ASCII, and the console in code page 850, where Windows PowerShell writes its
  # redirected output unless told otherwise.
  'abroad' {
    $env:COMPUTERNAME = 'JÖRG-PC'
    $MockCim['root/cimv2:Win32_ComputerSystem'].Name = 'JÖRG-PC'
    $MockNetAdapters[0].Name = 'WLAN von Jörg'
    $MockCim['root/cimv2:Win32_SoundDevice'] = [pscustomobject]@{Name = 'Périphérique audio USB'; Status = 'OK'}
    $MockPnpDevices = @([pscustomobject]@{Class = 'AudioEndpoint'; FriendlyName = 'スピーカー (Périphérique audio USB)'; Status = 'OK'})
    [Console]::OutputEncoding = [System.Text.Encoding]::GetEncoding(850)
  }
}

# Free space, for the drive named C on Windows and for "/", the name PowerShell gives the file
# system root elsewhere (the only drive root a path can have off Windows).
$MockDriveFree = [uint64]196444423840
$MockDrives = @{
  'C' = [pscustomobject]@{Name = 'C'; Root = 'C:\'; Provider = 'FileSystem'; Free = $MockDriveFree; Used = [uint64]315665866752}
  '/' = [pscustomobject]@{Name = '/'; Root = '/'; Provider = 'FileSystem'; Free = $MockDriveFree; Used = [uint64]315665866752}
}

function Get-CimInstance {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string]$ClassName, [string]$Namespace = 'root/cimv2', [string]$Filter)
  $key = ($Namespace -replace '\\', '/').ToLowerInvariant() + ':' + $ClassName
  if (-not $MockCim.ContainsKey($key)) { Write-Error "Invalid class `"$ClassName`" in namespace $Namespace"; return }
  $MockCim[$key]
}

function Get-PhysicalDisk {
  [CmdletBinding()]
  param()
  $MockPhysicalDisks
}

function Get-StorageReliabilityCounter {
  [CmdletBinding()]
  param([Parameter(ValueFromPipeline = $true)]$PhysicalDisk)
  process {
    $counter = $MockReliability["$($PhysicalDisk.DeviceId)"]
    if (-not $counter) { Write-Error 'Access denied'; return }
    $counter
  }
}

function Get-NetAdapter {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string[]]$Name = '*', [switch]$Physical)
  $MockNetAdapters | Where-Object { $a = $_; @($Name | Where-Object { $a.Name -like $_ }).Count -gt 0 }
}

function Get-PnpDevice {
  [CmdletBinding()]
  param([string[]]$Class, [string[]]$Status, [switch]$PresentOnly)
  $MockPnpDevices | Where-Object { (-not $Class -or $_.Class -in $Class) -and (-not $Status -or $_.Status -in $Status) }
}

function Get-WinEvent {
  [CmdletBinding()]
  param([hashtable]$FilterHashtable, [int]$MaxEvents = 0)
  $selected = @($MockEvents | Where-Object {
      (-not $FilterHashtable.LogName -or $_.LogName -in $FilterHashtable.LogName) -and
      (-not $FilterHashtable.Level -or $_.Level -in $FilterHashtable.Level) -and
      (-not $FilterHashtable.StartTime -or $_.TimeCreated -ge $FilterHashtable.StartTime) })
  if ($selected.Count -eq 0) { Write-Error 'No events were found that match the specified selection criteria.'; return }
  $selected
}

function Get-Tpm {
  [CmdletBinding()]
  param()
  $MockTpm
}

function Confirm-SecureBootUEFI {
  [CmdletBinding()]
  param()
  $MockSecureBoot
}

function Get-MpComputerStatus {
  [CmdletBinding()]
  param()
  if (-not $MockDefender) { Write-Error 'Operation failed with the following error: 0x800106ba'; return }
  $MockDefender
}

function Get-NetFirewallProfile {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string[]]$Name = '*')
  $MockFirewall
}

function Get-BitLockerVolume {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string[]]$MountPoint)
  $MockBitLocker
}

function Get-PSDrive {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string[]]$Name, [string[]]$PSProvider)
  foreach ($n in $Name) {
    if ($MockDrives.ContainsKey($n)) { $MockDrives[$n] } else { Write-Error "Cannot find drive. A drive with the name '$n' does not exist." }
  }
}

# Registry keys come from the machine above; any other path is the real file system's.
function Test-Path {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string[]]$Path, [string[]]$LiteralPath, [string]$PathType)
  $all = @($Path) + @($LiteralPath) | Where-Object { $_ }
  if (@($all | Where-Object { $_ -like 'HK*:*' }).Count -eq 0) {
    return Microsoft.PowerShell.Management\Test-Path @PSBoundParameters
  }
  foreach ($one in $all) { $one -in $MockRegistryKeys }
}
