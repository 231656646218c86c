// The known failure texts of the benchmark's counter back ends, in the order they are tried.
// Windows and macOS texts are included on every platform: the rules match text, nothing else.
#include "setup/counter_diagnosis.hpp"

namespace qorm {

namespace {

using enum DiagnosisKind;

const std::vector<DiagnosisRule> rules = {
    {detail_only,
     "",
     "windows-not-elevated",
     {"administrator-only", "not elevated"},
     "administrator rights needed",
     "Qorm reads the memory controller's counters through a driver device that only an elevated "
     "process may open. Close this window, right-click the Qorm Benchmark shortcut, choose 'Run as "
     "administrator', then check again."},
    {fixed_command,
     "sc.exe start msr",
     "windows-msr-service-stopped",
     {"msr service is not running"},
     "msr driver not running",
     "The driver Qorm reads the memory controller through is present but not started. Run the "
     "copied command from an Administrator prompt, then check again. If it reports that the "
     "service does not exist, the Windows section of Qorm's README covers installing it."},
    {fixed_command,
     "sc.exe start msr",
     "windows-msr-unreachable",
     {"cannot open the msr driver device"},
     "msr driver unreachable",
     "Qorm could not open the driver device it reads the memory controller through. Start the app "
     "with 'Run as administrator' first, since the device is administrator-only. If that changes "
     "nothing, start the driver with the copied command."},
    {detail_only,
     "",
     "windows-msr-no-mapping",
     {"no physical-memory mapping support"},
     "msr driver too old",
     "The msr driver on this machine cannot map physical memory, which is how Qorm reaches the "
     "memory controller's counters. Install the driver build Qorm ships with, described in the "
     "Windows section of its README, then check again."},
    {detail_only,
     "",
     "windows-server-memory-controller",
     {"mchbar reads as zero"},
     "server memory controller",
     "Qorm's built-in Windows backend reads a client memory controller, and this part keeps its "
     "counters somewhere else, as Xeons do. Install Intel VTune and Qorm will measure through that "
     "instead."},
    {reported_line,
     "mchbar failed",
     "windows-mchbar-unreadable",
     {"mchbar failed"},
     "memory controller unreadable",
     "The msr driver opened, but the memory controller's register window could not be read through "
     "it. Close any other profiling tool holding the driver, then check again."},
    {detail_only,
     "",
     "windows-vtune-needs-elevation",
     {"not running as administrator"},
     "administrator rights needed",
     "VTune is installed, and collecting through it needs elevation. Right-click the Qorm "
     "Benchmark shortcut, choose 'Run as administrator', then check again. VTune only profiles Ice "
     "Lake and newer parts."},
    {detail_only,
     "",
     "windows-vtune-unsupported-cpu",
     {"reports no events for this processor"},
     "VTune cannot profile this CPU",
     "VTune is installed but reports no events for this processor: current versions support Ice "
     "Lake and newer. Use the built-in msr/IMC path instead, or install a VTune from before "
     "support for this CPU was dropped."},
    {detail_only,
     "",
     "windows-vtune-not-elevated",
     {"hardware event collection needs"},
     "administrator rights needed",
     "VTune's sampling driver is loaded, but collecting hardware events needs administrator "
     "rights. Close this window, right-click the Qorm Benchmark shortcut, choose 'Run as "
     "administrator', then check again."},
    {detail_only,
     "",
     "windows-vtune-sepreg-missing",
     {"sampling driver is not registered", "was not found"},
     "VTune driver not installed",
     "VTune's sampling driver is not registered, and amplxe-sepreg.exe, the tool that registers "
     "it, is not beside vtune.exe. Repair the VTune installation, or use the built-in msr/IMC path "
     "instead."},
    {command_from_output,
     "amplxe-sepreg",
     "windows-vtune-driver-unregistered",
     {"sampling driver is not registered"},
     "VTune driver not installed",
     "VTune is installed but its sampling driver is not registered, so no counters come back. Run "
     "the copied command from an Administrator prompt, then check again."},
    {detail_only,
     "",
     "windows-counters-hidden",
     {"vbs is hiding the counters"},
     "VTune returns no counters",
     "VTune's driver is loaded and Qorm is elevated, but no counters came back. Either this CPU is "
     "older than Ice Lake, which current VTune cannot profile, or Windows' virtualisation-based "
     "security is hiding them. VBS is on by default in Windows 11."},
    {detail_only,
     "",
     "windows-vtune-no-events",
     {"vtune event discovery did not report"},
     "VTune found no counters",
     "VTune ran, but its event list holds no memory-controller counters for this part. That is "
     "usually a processor current VTune no longer supports, or a sampling driver that was never "
     "registered."},
    {detail_only,
     "",
     "windows-vtune-missing",
     {"vtune is not installed"},
     "VTune not installed",
     "Qorm was asked to measure through VTune and there is no vtune.exe on this machine or on "
     "PATH. Install Intel VTune, or let Qorm choose the backend itself."},
    {detail_only,
     "",
     "windows-uprof-missing",
     {"amduprofpcm was not found"},
     "AMD uProf not installed",
     "On AMD parts Qorm reads bandwidth from the Data Fabric counters through AMD uProf, and "
     "AMDuProfPcm is not on this machine. Install AMD uProf, which ships the signed driver Qorm "
     "needs, or point AMDUPROF_PATH at its bin directory."},
    {detail_only,
     "",
     "windows-uprof-no-counters",
     {"no data fabric counters"},
     "Data Fabric counters unreadable",
     "AMD uProf ran but reported no Data Fabric counters. That is normally a missing administrator "
     "token, so start the app with 'Run as administrator'. Otherwise Windows' virtualisation-based "
     "security is hiding the uncore counters, and it is on by default in Windows 11."},
    {reported_line,
     "could not read the data fabric counters",
     "windows-uprof-failed",
     {"could not read the data fabric counters"},
     "Data Fabric counters unreadable",
     "AMD uProf could not read the Data Fabric counters."},
    {detail_only,
     "",
     "linux-perf-missing",
     {"perf binary not found"},
     "perf not installed",
     "Qorm discovers the memory controller's counters with 'perf', and there is none on this "
     "machine. Install your distribution's linux-tools package for the running kernel, then check "
     "again."},
    {detail_only,
     "",
     "linux-no-cas-counters",
     {"did not report cas counters"},
     "no counters for this platform",
     "'perf list' reports no memory-controller CAS events here, so there is nothing for Qorm to "
     "count. A kernel without the uncore PMU modules for this chip is the usual reason."},
    {reported_line,
     "counters not found",
     "linux-arch-counters-missing",
     {"counters not found"},
     "no counters for this platform",
     "Qorm knows this architecture's memory-controller events, but the kernel does not expose them "
     "on this machine. Check that the uncore PMU module for this chip is loaded."},
    {detail_only,
     "",
     "macos-ioreport-missing",
     {"cannot dlopen libioreport.dylib"},
     "IOReport unavailable",
     "Qorm reads bandwidth on Apple silicon through IOReport, and the system library behind it "
     "could not be loaded. There is nothing to grant here. Updating or reinstalling macOS is what "
     "puts it back."},
    {detail_only,
     "",
     "macos-ioreport-symbols",
     {"ioreport symbols missing"},
     "IOReport unavailable",
     "Qorm reads bandwidth on Apple silicon through IOReport, and this machine's IOReport did not "
     "return the memory controller's channels. Nothing here can grant that. Please report it with "
     "the full output below, which is the part that identifies the cause."},
    {detail_only,
     "",
     "macos-ioreport-no-channels",
     {"ioreportcopyallchannels returned null"},
     "IOReport unavailable",
     "Qorm reads bandwidth on Apple silicon through IOReport, and this machine's IOReport did not "
     "return the memory controller's channels. Nothing here can grant that. Please report it with "
     "the full output below, which is the part that identifies the cause."},
    {detail_only,
     "",
     "macos-ioreport-no-subscription",
     {"ioreportcreatesubscription failed"},
     "IOReport unavailable",
     "Qorm reads bandwidth on Apple silicon through IOReport, and this machine's IOReport did not "
     "return the memory controller's channels. Nothing here can grant that. Please report it with "
     "the full output below, which is the part that identifies the cause."},
};

}  // namespace

std::span<const DiagnosisRule> diagnosis_rules() {
  return rules;
}

}  // namespace qorm
