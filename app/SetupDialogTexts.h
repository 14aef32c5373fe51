/*
 * Holds the fixed captions, labels, button texts and column widths of the Setup Parameters and
 * lane dialogs as inline constants. Each text has one definition, shared by every file that
 * includes this header.
 */
#pragma once
// Captions and labels of the Setup Parameters and lane dialogs. Their
// messages stand with the lane file's logic (config/LanesInfo.h); the
// caption, combo items and password mask of the setup dialog with its values
// (controller/SetupParamsData.h).

namespace SetupDialogTexts
{
inline constexpr char kSetupCaption[] = "Lane Setup";
inline constexpr char kEditCaption[] = "Lane Edit Dialog";
// The lane id and the description each have a label and a column heading with the same text. They
// are kept as separate constants.
inline constexpr char kLaneIdLabel[] = "RUVO Lane ID";
inline constexpr char kLaneIdColumn[] = "RUVO Lane ID";
inline constexpr char kDescriptionLabel[] = "Description";
inline constexpr char kDescriptionColumn[] = "Description";
inline constexpr char kAdd[] = "Add";
inline constexpr char kDelete[] = "Delete";
inline constexpr char kEdit[] = "Edit";
inline constexpr char kOk[] = "OK";
inline constexpr char kCancel[] = "Cancel";
inline constexpr char kAddDeleteNote[] = "Add and Delete Functionality Now Handled Via RUVO Website.";
// Widths for the lane id and description columns.
inline constexpr int kLaneIdColumnWidth = 150;
inline constexpr int kDescriptionColumnWidth = 200;

// "Setup Zentrax Parameters".
inline constexpr char kMerchantGroup[] = "Merchant Parameters";
// The line breaks split these labels over two lines beside their edits.
inline constexpr char kMerchantIdLabel[] = "Merchant\nID";
inline constexpr char kTerminalIdLabel[] = "Terminal\nID";
inline constexpr char kCheckDigitLabel[] = "Check\nDigit";
inline constexpr char kMerchantCategoryLabel[] = "Merchant\nCategory";
inline constexpr char kContactless[] = "Contactless Capable";
inline constexpr char kCustomerActivated[] = "Customer Activated Terminal";
inline constexpr char kDoNotConnect[] = "Do Not Connect to Host on Startup";
inline constexpr char kVerifySsl[] = "Verify SSL Certificate";
inline constexpr char kGoToTray[] = "Go To System Tray when Minimized.";
inline constexpr char kBatchGroup[] = "Batch Close Option";
inline constexpr char kMerchantInitiated[] = "Merchant Initiated";
inline constexpr char kHostInitiated[] = "Host Initiated By Time";
inline constexpr char kEmvGroup[] = "EMV Support";
inline constexpr char kEmvNone[] = "None";
inline constexpr char kEmvCredit[] = "Credit Only";
inline constexpr char kEmvCreditDebit[] = "Credit and Swiped PIN Debit";
inline constexpr char kDialGroup[] = "Dial Information";
inline constexpr char kCommPort[] = "Comm Port";
// The trailing space here is part of the text shown, as is the one in kTransportGroup and the
// double space in kIpGroup.
inline constexpr char kDialPrefix[] = "Dial Prefix ";
inline constexpr char kPhoneNumber[] = "WorldPay Authorization Phone Number";
inline constexpr char kQvixGroup[] = "Qvix Information";
inline constexpr char kUsePassword[] = "Use Client / Server Password";
inline constexpr char kMaxLanes[] = "Max Lanes";
inline constexpr char kLaneSetup[] = "Lane Setup";
inline constexpr char kTransportGroup[] = "Transport ";
inline constexpr char kIpOnly[] = "IP Only";
inline constexpr char kIpWithDial[] = "IP with DIAL Backup";
inline constexpr char kDialOnly[] = "DIAL Only";
inline constexpr char kIpGroup[] = "IP Connection  Information";
inline constexpr char kConnectTimeout[] = "Connect Timeout to WorldPay";
inline constexpr char kSeconds[] = "Seconds.";
}  // namespace SetupDialogTexts
