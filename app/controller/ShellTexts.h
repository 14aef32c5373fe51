#pragma once
// Every text the application shell shows, logs or puts into a window: the
// start-up and shut-down lines, the interface controller's progress texts,
// messages and log lines, the traffic lines, the titles, the menus and the
// message dialog's labels. Formats are filled with FormatText, so outside
// text (a parameter value, an error text of another part) only ever travels
// as a "%s" argument.

#include <cstdint>

namespace ShellTexts
{

// Command line.
inline constexpr char kServiceSwitch[] = "/started_as_service";
inline constexpr char kManagedSwitch[] = "/managed";
inline constexpr char kApplyParametersSwitch[] = "--apply-parameters";
inline constexpr char kHelpSwitch[] = "--help";
// zentrax.ini: managed mode without the switch.
inline constexpr char kSettingsSection[] = "Application";
inline constexpr char kSettingsManaged[] = "Managed";

// Single-instance lock names: one per mode, each a lock file of the working
// folder.
inline constexpr char kInstanceName[] = "Global\\KpxWorldPayTCPIP";
inline constexpr char kInstanceNameService[] = "Global\\KpxWorldPayTCPIP_SERVICE";
inline constexpr char kOnlyOneInstance[] = "Only one instance of KPX WorldPay TCPIP may be run at a time!";
inline constexpr char kOnlyOneInstanceService[] =
    "Only one instance of KPX WorldPay TCPIP may be run at a time! The other instance is running as a Service.";
// Why a start was refused, in the log of the working folder.
inline constexpr char kLogInstanceTaken[] =
    "Start refused: another server of this working folder holds the single-instance lock %s.";
inline constexpr char kLogInstanceLockFailed[] = "Start refused: the single-instance lock could not be taken: %s";
// A lock file another user left (root's run, most often): the server's user
// cannot open it, or that user could hold it against the server.
inline constexpr char kLogLockFileOtherOwner[] =
    "Start refused: the single-instance lock file %s belongs to %s, not to the server's user %s. Once no server of "
    "that user runs in this folder, remove it.";
// A run by another user than the working folder's owner (root's, most
// often) would leave files there that the owner's runs cannot open, so it
// makes nothing: the lead below, the folder, its owner, the user running
// this, and the same command run as the owner.
inline constexpr char kStartRefusedLead[] = "Start refused";
inline constexpr char kApplyRefusedLead[] = "Parameters not applied";
inline constexpr char kFolderOfAnotherUser[] =
    "%s: the working folder %s belongs to %s, not to %s, who runs this. Run it as the folder's owner: %s";
// A user by name and number, or by number when it has no name.
inline constexpr char kUserNamed[] = "%s (uid %u)";
inline constexpr char kUserUnnamed[] = "uid %u";
// The program run as another user, before its arguments.
inline constexpr char kRunAsNamed[] = "runuser -u %s -- zentrax";
inline constexpr char kRunAsUnnamed[] = "setpriv --reuid=%u --regid=%u --clear-groups -- zentrax";
// Why a start was refused on folders or key files others could use to take
// the server over (log and standard error). The first %s is one of the
// labels below, then the folder's or file's name.
inline constexpr char kWorkingFolderLabel[] = "working folder";
inline constexpr char kFolderLabel[] = "folder";
inline constexpr char kKeyFileLabel[] = "key file";
inline constexpr char kKeyContainerLabel[] = "key container";
inline constexpr char kSettingsFileLabel[] = "settings file";
inline constexpr char kParmStoreLabel[] = "parameter store";
inline constexpr char kLanesFileLabel[] = "lanes file";
inline constexpr char kStateFileLabel[] = "state file";
inline constexpr char kKeyFolderLabel[] = "key file's folder";
inline constexpr char kLogOwnNotExamined[] = "Start refused: the %s %s cannot be examined: %s";
inline constexpr char kLogOwnIsLink[] = "Start refused: the %s %s is a symbolic link.";
inline constexpr char kLogOwnNotAFile[] = "Start refused: the %s %s is not a regular file.";
inline constexpr char kLogOwnOtherOwner[] =
    "Start refused: the %s %s is owned by user %u, not by the server's user %u.";
inline constexpr char kLogSettingsOtherOwner[] =
    "Start refused: the %s %s is owned by user %u, not by the server's user %u or root.";
inline constexpr char kLogFolderOpen[] =
    "Start refused: the %s %s has mode %04o: group or others can write it (it must be 0700).";
inline constexpr char kLogKeyOpen[] =
    "Start refused: the %s %s has mode %04o: group or others can use it (it must be 0600).";
inline constexpr char kLogSettingsOpen[] =
    "Start refused: the %s %s has mode %04o: group or others can write it (it must be 0600 or 0644).";
inline constexpr char kLogOwnTooLong[] =
    "Start refused: the %s %s is %llu bytes long, more than the %llu bytes it can hold.";
// A root-owned zentrax.ini is read by the server's user as one of the others.
inline constexpr char kLogSettingsOfRootOpen[] =
    "Start refused: the %s %s is root's with mode %04o: group or others can write it (a settings file of root's must "
    "be 0644).";
inline constexpr char kLogSettingsOfRootUnreadable[] =
    "Start refused: the %s %s is root's with mode %04o: the server's user %u cannot read it (a settings file of "
    "root's must be 0644).";
// A folder above the key file: the server's user's or root's, shut to others.
inline constexpr char kLogKeyFolderOpen[] =
    "Start refused: the %s %s has mode %04o: group or others can write it (none but its owner may).";
// A state file the server could neither read nor replace.
inline constexpr char kLogStateNotOpenable[] = "Start refused: the %s %s cannot be opened for reading and writing: %s";
// zentrax.ini is there but cannot be read.
inline constexpr char kLogSettingsUnreadable[] = "Start refused: the settings file cannot be read: %s";
// The sequence number could not be stored on the working folder's disk:
// every sale would be refused.
inline constexpr char kLogStateNotStorable[] =
    "Start refused: the %s %s cannot be stored: %s (no sale can be numbered until the disk has room).";

// The working folder's disk, on standard error: while the log keeps its
// reserve of free space it cannot say so itself. The folder, then the free
// space and the reserve in KiB; running, the count of entries left out
// first.
inline constexpr char kDiskBelowReserve[] =
    "The disk of the working folder %s has %llu KiB free, less than the log's reserve of %llu KiB: log entries are "
    "not written until there is room again, and sales are refused once a state file cannot be stored.";
inline constexpr char kLogShortfallBegun[] =
    "Log entries are no longer written: the disk of the working folder %s has %llu KiB free, down to the log's "
    "reserve of %llu KiB; sales are refused once a state file cannot be stored.";
inline constexpr char kLogShortfallGoesOn[] =
    "%llu log entries have not been written since the start, the last just now: the disk of the working folder %s "
    "has %llu KiB free, down to the log's reserve of %llu KiB.";

// The last run of the working folder's server was not stopped in order
// (its marker file was still there): on standard error and in the log.
inline constexpr char kLastRunUnended[] =
    "The last run of the server did not end in order (killed, crashed or the power lost): a sale it had sent to "
    "WorldPay may lack its answer to the lane and its completion advice. Check that run's sales whose request has "
    "no \"Response Built\" line in the daily log, and ask WorldPay for its records of them.";
inline constexpr char kRunMarkerFailed[] =
    "The run marker %s cannot be made: %s; should this run not end in order, the next start cannot say so.";

// Application start-up and shut-down.
inline constexpr char kProfileKey[] = "Corvana Applications";
inline constexpr char kNoLogFolder[] = "Unable to create Log Directory - logging disabled!";
inline constexpr char kCryptoFailed[] =
    "Could Not Start Crypto API \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!";
inline constexpr char kSspiFailed[] =
    "Could Not Start SSPI \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!";
inline constexpr char kLogStartup[] = "Server Startup %s (%s)";
inline constexpr char kVersionLabel[] = "VQ 5.16";
inline constexpr char kLogSwitches[] = "Server Command Line Switches: Smart Update:%s, Service:%s";
inline constexpr char kSmartUpdate[] = "Not Available";
inline constexpr char kYes[] = "Yes";
inline constexpr char kNo[] = "No";
inline constexpr char kLogShutdown[] = "Server Shutdown . . .";
// The environment switch of a test machine left core dumps on.
inline constexpr char kLogCoreDumpsAllowed[] =
    "Core dumps allowed (%s=%s): a crash writes this process's memory, card data and keys included, to a core file.";

// About box.
inline constexpr char kAboutTitle[] = "About";
inline constexpr char kAboutVersion[] = "5.06.16-0001";

// Interface controller: progress texts.
inline constexpr char kProgressMainWorker[] = "Attempting to Start Main Worker...";
inline constexpr char kProgressConnect[] = "Attempting to Connect to WorldPay  ...";
inline constexpr char kProgressDialBackup[] = "Starting Dial Backup Support...";
inline constexpr char kProgressClientServer[] = "Initializing Client TCP/IP Interface....";
inline constexpr char kProgressStopClients[] = "Stopping New Client Connections ...";
inline constexpr char kProgressStopWorldPay[] = "Shutting down WORLDPAY Interface ...";
inline constexpr char kProgressStopDial[] = "Shutting down Dial Backup...";
inline constexpr char kProgressStopSessions[] = "Shutting down Clients...";

// Interface controller: messages, questions and log lines.
inline constexpr char kLogPipeFailed[] = "Failed to initialize Pipe Server. Interface return code: %d.";
inline constexpr char kPipeNameSuffix[] = "_CorvanaAppDirectory";

// Status pipe: the name, the queries of the managing application and their
// fixed answer, and the pipe thread's own log lines.
inline constexpr char kPipeNamePrefix[] = "\\\\.\\pipe\\";
inline constexpr char kPipeCommand[] = "COMMAND";
inline constexpr char kQueryAppName[] = "APP NAME";
inline constexpr char kQueryAppCaption[] = "APP CAPTION";
inline constexpr char kQueryAppLogLocation[] = "APP LOG LOCATION";
inline constexpr char kQueryAppView[] = "APP VIEW";
inline constexpr char kPipeAppName[] = "Zentrax 5.06 for WorldPay";
inline constexpr char kLogPipeOpenFailed[] = "Status pipe %s could not be opened: %s";
inline constexpr char kLogPipeAcceptFailed[] = "Status pipe could not accept a client: %s";
inline constexpr char kLogPipePeerUnknown[] = "Status pipe refused a client whose user could not be read: %s";
inline constexpr char kLogPipePeerRefused[] =
    "Status pipe refused a client of user %u (process %d): only the server's own user or root may ask.";
inline constexpr char kLogPipeRequestTooLong[] = "Status pipe request longer than %d bytes refused; connection closed.";
// What follows a refusal or an over-long request of the same user within the
// summary window is only counted; the count is written once the window ends.
inline constexpr char kLogPipeRefusedCount[] = "Status pipe refused %lu more clients of user %s in the last minute.";
inline constexpr char kLogPipeTooLongCount[] =
    "Status pipe refused %lu more requests longer than %d bytes of user %s in the last minute.";
// The user of a client whose credentials could not be read.
inline constexpr char kPipeUnknownUser[] = "unknown";
// The pipe's socket lives in this folder of the working folder, which only
// the server's user may enter.
inline constexpr char kPipeFolder[] = "pipe";
// The window toolkit's runtime folder in a working folder that others may
// read (one only the server's user may enter is its own runtime folder).
inline constexpr char kRuntimeFolder[] = "runtime";
inline constexpr char kLogPipeFolderRefused[] = "Status pipe folder %s refused: %s";
inline constexpr char kPipeFolderIsLink[] = "it is a symbolic link or not a folder";
inline constexpr char kPipeFolderNotOwned[] = "it belongs to user %u, not to the server's user %u";
inline constexpr char kPipeFolderMode[] = "its mode is %04o, not 0700";
inline constexpr char kLogPipeStopTimeout[] =
    "Status pipe thread did not end within %u ms; it is waited for before the pipe starts again or closes.";
inline constexpr char kConfigNotSet[] = "Configuration not Set! - Use Setup | Merchant Parameters";
inline constexpr char kConfigProblem[] = "Problem reading Configuration File - Use Setup | Merchant Parameters";
inline constexpr char kRetrySuffix[] = "\r\n   Retry?";
inline constexpr char kNoServerMemory[] = "Failed to Allocate memory for TCP/IP Server!";
inline constexpr char kServerStartFailed[] = "Failed to start TCP/IP Server!";
inline constexpr char kLogServerStartFailed[] = "Failed to initialize TCP/IP Server interface return code: %d.";
inline constexpr char kLogServerStarted[] = "TCP/IP Server initialized successfully.";
inline constexpr char kLogInterfacesStarted[] = "Interfaces initialized successfully.";
inline constexpr char kAcceptStopFailed[] = "Error Stopping TCP/IP Accept thread!";
inline constexpr char kLogInterfacesStopped[] = "Interfaces Stopped.";
// A service whose interfaces could not start ends, so that its service
// manager starts it again: the failing step and its text.
inline constexpr char kLogServiceStartFailed[] =
    "Service start failed at the %s step, so the service ends with exit status %d for its service manager to "
    "restart it: %s";
// What lies under a failed step, on standard error only (the log keeps its
// own lines): the host endpoints tried, or the port and the system's text.
inline constexpr char kWorldPayCause[] = "The WorldPay host cannot be reached: %s";
inline constexpr char kClientServerCause[] = "The client TCP/IP server cannot listen on port %d: %s";
inline constexpr char kDialBackupCause[] = "The dial backup device cannot be opened: %s";
// Where the merchant parameters come from: the setup dialog the log's
// text names only shows them.
inline constexpr char kConfigNotSetCause[] =
    "The merchant parameters are not set; apply the merchant's parameter reply: zentrax --apply-parameters FILE";
inline constexpr char kConfigProblemCause[] =
    "The merchant parameters cannot be read; apply the merchant's parameter reply: zentrax --apply-parameters FILE";
inline constexpr char kStepConfiguration[] = "merchant configuration";
inline constexpr char kStepWorldPay[] = "WorldPay processing";
inline constexpr char kStepDialBackup[] = "dial backup";
inline constexpr char kStepClientServer[] = "client TCP/IP server";
inline constexpr char kAskStopWithClients[] =
    "There are Client connections in Process.\rAre you SURE you want to do this?";

// Titles.
inline constexpr char kTitlePrefix[] = "Zentrax ";
inline constexpr char kTitleOffline[] = " OFFLINE       OFFLINE";
inline constexpr char kTitleStatus[] = "  %s #Requests-> %d    #Sockets-> %d     %s%s";
inline constexpr char kTitleTimeFormat[] = "%H:%M:%S";
inline constexpr char kFrameTitle[] = "Zentrax";

// Traffic list.
inline constexpr char kTrafficColumn[] = "Internet Traffic";
// The time stamp "[%m/%d/%y %H:%M:%S] " of a traffic line.
inline constexpr char kTrafficStamp[] = "[%02d/%02d/%02d %02d:%02d:%02d] ";
inline constexpr char kTrafficIpSend[] = "Sending Auth Request (IP) to WorldPay.";
inline constexpr char kTrafficIpReply[] = "Auth Response Received (IP) from WorldPay.";
inline constexpr char kTrafficDialSend[] = "Sending Auth Request (Dial) to WorldPay.";
inline constexpr char kTrafficDialReply[] = "Auth Response Received (Dial) from WorldPay.";

// Main frame.
inline constexpr char kMenuFile[] = "&File";
inline constexpr char kMenuExit[] = "E&xit";
inline constexpr char kMenuSetup[] = "Setup";
inline constexpr char kMenuSetupInformation[] = "&Setup Information";
inline constexpr char kMenuHelp[] = "&Help";
inline constexpr char kMenuAbout[] = "&About";
inline constexpr char kSetupPrompt[] = "Setup Parameters";
inline constexpr char kSetupTip[] = "Setup";
inline constexpr char kTrayTip[] = "VQ 5.16";
inline constexpr char kIndicatorCaps[] = "CAP";
inline constexpr char kIndicatorNum[] = "NUM";
inline constexpr char kIndicatorScroll[] = "SCRL";

// Message dialog.
inline constexpr char kApplicationTitle[] = "Vantrell";
inline constexpr char kPleaseWait[] = "Please Wait . . .";
inline constexpr char kCountdown[] = "%d seconds until %s is automatically selected";
inline constexpr char kLabelOk[] = "\"OK\"";
inline constexpr char kLabelYes[] = "\"Yes\"";
inline constexpr char kLabelNo[] = "\"No\"";
inline constexpr char kLabelUnknown[] = "UNKNOWN";
inline constexpr char kButtonYes[] = "Yes";
inline constexpr char kButtonNo[] = "No";
inline constexpr char kButtonOk[] = "OK";

// The operator's command line: the usage text (on standard output for
// --help, on standard error after a wrong command line) and what was wrong.
inline constexpr char kUsage[] =
    "usage: zentrax [/started_as_service] [/managed]\n"
    "       zentrax --apply-parameters FILE\n"
    "       zentrax --help\n"
    "The working folder is the current folder.\n"
    "  /started_as_service       run as a service: off screen, no dialog, messages only logged\n"
    "  /managed                  run under the managing application (status pipe)\n"
    "  --apply-parameters FILE   apply the merchant parameter reply in FILE, then exit\n"
    "  --help                    print this text, then exit\n";
inline constexpr char kUnknownArgument[] = "zentrax: unknown argument \"%s\"\n";
inline constexpr char kMissingParameterFile[] = "zentrax: --apply-parameters needs the FILE of a parameter reply\n";
inline constexpr char kSignalSetupFailed[] = "Start refused: the stop signals cannot be watched: %s";
// Before each line the server writes to standard error.
inline constexpr char kStandardErrorPrefix[] = "zentrax: ";
// A windowed start where no window can be shown.
inline constexpr char kNoDisplay[] =
    "Start refused: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set). Start the "
    "server on a display, or as a service: zentrax /started_as_service";
// A display variable before the window library's words: its value, or
// that it is not set.
inline constexpr char kDisplayVariableSet[] = "%s=%s";
inline constexpr char kDisplayVariableUnset[] = "%s unset";
inline constexpr char kDisplayFailed[] =
    "Start refused: the window cannot be shown, the display could not be opened (%s). Start the server on a "
    "display, or as a service: zentrax /started_as_service";

}  // namespace ShellTexts
