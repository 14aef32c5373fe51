/*
 * Tests CComPort against a fake serial line and, where a test starts one, a simulated modem. SetUp
 * builds the port over a fake device factory that shares line_ with the fixture, so a test can
 * drive the modem side of the line (bytes, CTS, DSR, carrier, ring) and read back what the port
 * wrote or set. Most tests open the port with the dial line settings, call one port method and
 * check its result code (kDone, kTimeout or kStopped), the line's state or the log. The fixture's
 * stop_ event is attached to the port, so setting it ends every wait.
 */
#include "links/CComPort.h"

#include <gtest/gtest.h>

#include "DialTestSupport.h"
#include "platform/IniFile.h"

namespace dialtest
{
namespace
{

class ComPortTest : public SerialLineTest
{
protected:
    // The base SetUp runs first because the port is built on line_ and log_, which it prepares.
    void SetUp() override
    {
        SerialLineTest::SetUp();
        port_ = std::make_unique<CComPort>(FakeSerialDeviceFactory(line_), FastPortTimes(), &log_);
        // With the stop event attached, stop_.Set() ends any wait the port is in.
        port_->SetStopEvent(&stop_);
    }
    void TearDown() override
    {
        // The port is destroyed before the base fixture tears down, so it never outlives the line
        // and log it holds.
        port_.reset();
        SerialLineTest::TearDown();
    }
    // An ASSERT in a void helper returns only from the helper; the message carries the port's own
    // open error text.
    void OpenDialLine() { ASSERT_TRUE(port_->Open(1, 19200, 'E', '7', '1')) << port_->GetOpenErrorText(); }

    // Manual reset: once set it stays set, so each of the successive waits in
    // TheStopEventEndsEveryWaitAtOnce sees it.
    zx::CEvent stop_{zx::CEvent::ManualReset};
    std::unique_ptr<CComPort> port_;
};

TEST_F(ComPortTest, OpensWithTheDialLineSettingsOnTheDefaultDevicePath)
{
    // The characters '7' and '1' arrive on the line as the numbers 7 and 1, and port 1 maps to
    // /dev/ttyS0.
    OpenDialLine();
    EXPECT_TRUE(port_->IsOpen());
    EXPECT_EQ(port_->GetPortNumber(), 1);
    EXPECT_EQ(line_->OpenedPath(), "/dev/ttyS0");
    CSerialLineSettings s = line_->Settings();
    EXPECT_EQ(s.baudRate, 19200);
    EXPECT_EQ(s.parity, 'E');
    EXPECT_EQ(s.dataBits, 7);
    EXPECT_EQ(s.stopBits, 1);
    EXPECT_TRUE(s.ctsFlow);
    EXPECT_TRUE(s.dtrOn);
    EXPECT_TRUE(s.rtsOn);
    EXPECT_TRUE(line_->Dtr());
    port_->Close();
    EXPECT_FALSE(port_->IsOpen());
    EXPECT_FALSE(line_->IsOpen());
    // A second Close on a closed port must be harmless.
    port_->Close();  // closed already
}

TEST_F(ComPortTest, DevicePathComesFromTheSettingsFile)
{
    // A COMn entry under [Serial] replaces the default path for port n.
    zxtest::WriteAll(PathOf(zx::kSettingsFileName), "[Serial]\nCOM3=/dev/ttyUSB7\n");
    zx::ReloadSettings();
    EXPECT_TRUE(port_->Open(3, 9600, 'n', '8', '2'));
    EXPECT_EQ(line_->OpenedPath(), "/dev/ttyUSB7");
    // A lower-case parity 'n' is stored as 'N'.
    EXPECT_EQ(line_->Settings().parity, 'N');
    EXPECT_EQ(line_->Settings().stopBits, 2);
    port_->Close();
    // With no entry, port n maps to ttyS(n-1): 12 gives /dev/ttyS11.
    EXPECT_EQ(SerialDevicePath(12), "/dev/ttyS11");
    // The settings file is removed and reloaded so the override does not reach later tests.
    std::remove(PathOf(zx::kSettingsFileName).c_str());
    zx::ReloadSettings();
}

TEST_F(ComPortTest, BadPortNumbersFailWithoutTouchingTheDeviceAndBadSettingsCloseItAgain)
{
    // Port numbers outside 1 to 255 are rejected before any device open, so OpenCount stays 0; the
    // error text is that of the last call, 256.
    EXPECT_FALSE(port_->Open(0, 19200, 'E', '7', '1'));
    EXPECT_FALSE(port_->Open(256, 19200, 'E', '7', '1'));
    EXPECT_EQ(line_->OpenCount(), 0);
    EXPECT_EQ(port_->GetOpenErrorText(), "COM port number 256 is outside 1 to 255");

    struct Case {
        int baud;
        char parity, data, stop;
        const char* text;
    } cases[] = {
        {4800, 'E', '7', '1', "Unsupported baud rate 4800"},
        {19200, 'S', '7', '1', "Unsupported parity 'S'"},
        {19200, 'E', '6', '1', "Unsupported data bits '6'"},
        {19200, 'E', '7', '3', "Unsupported stop bits '3'"},
    };
    // Each bad setting is found only after the device opened, so every case adds one open and must
    // leave both line and port closed.
    int opens = 0;
    for (const Case& c : cases) {
        EXPECT_FALSE(port_->Open(1, c.baud, c.parity, c.data, c.stop)) << c.text;
        EXPECT_EQ(line_->OpenCount(), ++opens) << c.text;
        EXPECT_FALSE(line_->IsOpen()) << c.text;
        EXPECT_FALSE(port_->IsOpen()) << c.text;
        EXPECT_EQ(port_->GetOpenErrorText(), c.text);
    }
}

TEST_F(ComPortTest, AFailedOpenKeepsTheSystemsText)
{
    // A device open failure passes its text through unchanged.
    line_->FailOpen("/dev/ttyS0: No such file or directory");
    EXPECT_FALSE(port_->Open(1, 19200, 'E', '7', '1'));
    EXPECT_EQ(port_->GetOpenErrorText(), "/dev/ttyS0: No such file or directory");
}

TEST_F(ComPortTest, ReadLineGivesOneLineWithoutItsCrAndLf)
{
    OpenDialLine();
    struct Case {
        const char* input;
        const char* line;
    } cases[] = {
        {"\r\nCONNECT 19200\r\n", "CONNECT 19200"},
        {"\r\nOK\r\nNO CARRIER\r\n", "OK"},  // bytes after the LF in the same read are dropped
        {"\n\n\rBUSY\n", "BUSY"},
    };
    for (const Case& c : cases) {
        line_->ModemWrite(c.input);
        std::string text;
        // Leading CR and LF bytes are skipped and the line ends at the first LF; what follows it
        // in the same read is dropped, and PurgeRx clears any rest before the next case.
        EXPECT_EQ(port_->ReadLine(500, text), CComPort::kDone) << c.input;
        EXPECT_EQ(text, c.line);
        port_->PurgeRx();
    }
    std::string text = "stale";
    line_->ModemWrite("NO LF");
    // On timeout the partial text still replaces the old contents of text, here "stale" becomes
    // "NO LF".
    EXPECT_EQ(port_->ReadLine(50, text), CComPort::kTimeout);
    EXPECT_EQ(text, "NO LF");
}

TEST_F(ComPortTest, WaitForOkTakesTheVerboseAndTheNumericResult)
{
    OpenDialLine();
    line_->ModemWrite("\r\nOK\r\n");
    // Both the verbose "OK" and the numeric "0" count as OK; "ERROR" does not, so the last wait
    // runs out.
    EXPECT_EQ(port_->WaitForOK(500), CComPort::kDone);
    line_->ModemWrite("0\r");
    EXPECT_EQ(port_->WaitForOK(500), CComPort::kDone);
    line_->ModemWrite("\r\nERROR\r\n");
    EXPECT_EQ(port_->WaitForOK(50), CComPort::kTimeout);
}

TEST_F(ComPortTest, InitModemResetsTheModemAndWaitsForItsOk)
{
    StartModem();
    OpenDialLine();
    std::string text;
    EXPECT_EQ(port_->InitModem(text, 1000), CComPort::kDone);
    ASSERT_FALSE(sim_->GetRecord().commands.empty());
    // The last command the modem saw must be the whole initialisation string.
    EXPECT_EQ(sim_->GetRecord().commands.back(), "AT&FE0Q0V1&C1&Q6X4$F1&D2S7=23S12=4S25=8I3");
}

TEST_F(ComPortTest, AModemThatNeverAnswersTimesOutWithItsText)
{
    modemsim::Script script;
    script.answersCommands = false;
    StartModem(script);
    OpenDialLine();
    std::string text;
    const auto started = zxtest::MonotonicMs();
    EXPECT_EQ(port_->InitModem(text, 200), CComPort::kTimeout);
    // The elapsed time shows InitModem waited its full 200 ms before giving up.
    EXPECT_GE(zxtest::MonotonicMs() - started, 200);
    EXPECT_EQ(text, "Timeout on Response.");
}

TEST_F(ComPortTest, StatusLinesFollowTheModem)
{
    OpenDialLine();
    EXPECT_FALSE(port_->IsDsrOn());
    EXPECT_FALSE(port_->IsCtsOn());
    EXPECT_FALSE(port_->IsCarrierOn());
    line_->SetDsr(true);
    line_->SetCts(true);
    line_->SetCarrier(true);
    EXPECT_TRUE(port_->IsDsrOn());
    EXPECT_TRUE(port_->IsCtsOn());
    EXPECT_TRUE(port_->IsCarrierOn());
    // DropDTR and RaiseDTR change the line and the settings the port reports alike.
    EXPECT_TRUE(port_->DropDTR());
    EXPECT_FALSE(line_->Dtr());
    EXPECT_FALSE(port_->GetLineSettings().dtrOn);
    EXPECT_TRUE(port_->RaiseDTR());
    EXPECT_TRUE(line_->Dtr());
    port_->Close();
    // Status lines are read live, so after Close all read false.
    EXPECT_FALSE(port_->IsCarrierOn());  // a closed port has no lines
}

TEST_F(ComPortTest, TheMonitorSignalsInputAndLineChanges)
{
    OpenDialLine();
    line_->ModemWrite("x");
    EXPECT_TRUE(port_->ReceivedEvent().Wait(1000));
    line_->SetCarrier(true);
    EXPECT_TRUE(port_->CarrierEvent().Wait(1000));
    line_->SetDsr(true);
    EXPECT_TRUE(port_->DsrEvent().Wait(1000));
    line_->SetRing(true);
    EXPECT_TRUE(port_->RingEvent().Wait(1000));
}

TEST_F(ComPortTest, AWriteThatNeverDrainsTimesOutAndIsLogged)
{
    OpenDialLine();
    // With CTS low the four bytes of "ATZ\r" cannot drain; the log line shows cbOutQue = 4 and
    // ctsHold = 1.
    line_->SetCts(false);  // the modem holds the output
    EXPECT_EQ(port_->WriteText("ATZ\r", 100), CComPort::kTimeout);
    EXPECT_TRUE(zxtest::LogContains(
        log_, "TIMED OUT! on TRANSMIT!! [COMSTAT [cbInQue = 0,cbOutQue = 4, ctsHold = 1,DsrHold = 0]]"));
    line_->SetCts(true);
    EXPECT_EQ(port_->WriteText("ATZ\r", 100), CComPort::kDone);
    // Once CTS is raised the same write drains and the modem reads exactly those bytes.
    EXPECT_EQ(line_->ModemRead(100), "ATZ\r");
}

TEST_F(ComPortTest, ALongWriteIsCutToTheBuffer)
{
    OpenDialLine();
    line_->SetCts(true);
    std::string big(5000, 'A');
    EXPECT_EQ(port_->WriteText(big, 500), CComPort::kDone);
    // 5000 bytes are cut to 4095 before writing.
    EXPECT_EQ(line_->ModemRead(100).size(), 4095u);
}

TEST_F(ComPortTest, TheStopEventEndsEveryWaitAtOnce)
{
    OpenDialLine();
    line_->SetCts(false);
    // The event is set before any call, so each wait below must return at once instead of running
    // its 5 s.
    stop_.Set();
    const auto started = zxtest::MonotonicMs();
    std::string text;
    EXPECT_EQ(port_->ReadLine(5000, text), CComPort::kStopped);
    EXPECT_EQ(port_->WaitForOK(5000), CComPort::kStopped);
    EXPECT_EQ(port_->WaitStop(5000), CComPort::kStopped);
    EXPECT_FALSE(port_->WaitForCarrier(5000));
    EXPECT_EQ(port_->WriteText("ATZ\r", 5000), CComPort::kStopped);
    EXPECT_EQ(port_->InitModem(text, 5000), CComPort::kStopped);
    // HangUp fails when stopped but leaves DTR raised again.
    EXPECT_FALSE(port_->HangUp());
    EXPECT_TRUE(line_->Dtr());                         // raised again after the attempt
    EXPECT_LT(zxtest::MonotonicMs() - started, 4000);  // none waited out its 5 s
}

TEST_F(ComPortTest, HangUpDropsDtrUntilTheCarrierGoes)
{
    modemsim::Script script;
    StartModem(script);
    OpenDialLine();
    std::string text;
    ASSERT_EQ(port_->InitModem(text, 1000), CComPort::kDone);
    ASSERT_EQ(port_->SendCommand("ATDT5551234", true), CComPort::kDone);
    ASSERT_EQ(port_->ReadLine(1000, text), CComPort::kDone);
    EXPECT_EQ(text, "CONNECT 19200");
    ASSERT_TRUE(port_->WaitForCarrier(500));
    // HangUpDTR drops DTR until the simulated modem drops the carrier, then raises DTR again.
    EXPECT_TRUE(port_->HangUpDTR());
    EXPECT_FALSE(port_->IsCarrierOn());
    EXPECT_TRUE(line_->Dtr());
    EXPECT_EQ(sim_->GetRecord().dialled, std::vector<std::string>{"5551234"});
}

TEST_F(ComPortTest, HangUpFallsBackToTheEscapeAndAth0)
{
    // A modem that ignores DTR: the carrier stays until ATH0.
    OpenDialLine();
    line_->SetCts(true);
    line_->SetCarrier(true);
    // The modem thread reads until it sees "ATH0\r" or 3 s pass, then drops the carrier and
    // answers OK, so HangUp succeeds only by reaching ATH0 after DTR failed.
    std::thread modem([this] {
        std::string seen;
        const auto deadline = zxtest::MonotonicMs() + 3000;
        while (zxtest::MonotonicMs() < deadline && seen.find("ATH0\r") == std::string::npos)
            seen += line_->ModemRead(5);
        line_->SetCarrier(false);
        line_->ModemWrite("\r\nOK\r\n");
    });
    EXPECT_TRUE(port_->HangUp());
    // The thread is joined before the carrier is checked, so its SetCarrier(false) has happened.
    modem.join();
    EXPECT_FALSE(port_->IsCarrierOn());
}

}  // namespace
}  // namespace dialtest
