// The window's wait for a port's input, on a real pseudo-terminal: it answers
// the window's events while it waits and ends when input arrives or its time
// is up.
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <optional>

#include "../e2e_util.h"
#include "app/qt_operator.h"
#include "gui_support.h"
#include "platform/serial_port.h"

using namespace k2guitest;

namespace {

// Takes in what has crossed the pseudo-terminal; false when nothing came within timeoutMs.
bool InputTakenIn(k2::SerialPort& port, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (port.Pending(nullptr) > 0) return true;
        ProcessEvents(5);
    }
    return port.Pending(nullptr) > 0;
}

TEST(InputWait, AnswersEventsUntilInputArrivesOrTheTimeIsUp) {
    const int kCalls = 10;
    const int kLongMs = 60000;  // a limit the wait must not reach
    enum class Input {
        None,
        AfterTheCalls,  // the far end sends as the last queued call is answered
        TakenIn,        // a byte was taken in before the wait
    };
    const struct Case {
        const char* what;
        Input input;
        int limitMs;
        std::optional<int> callsAnswered;  // none: not looked at
    } cases[] = {
        {"input arrives during the wait", Input::AfterTheCalls, kLongMs, kCalls},
        {"input already taken in", Input::TakenIn, kLongMs, std::nullopt},
        {"no input: the time is up", Input::None, 300, kCalls},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        k2test::FarEnd far;
        ASSERT_FALSE(far.path.empty());
        auto port = k2::CreatePlatformSerialPort();
        k2::PortOpenFailure why;
        ASSERT_TRUE(port->Open(far.path, 115200, &why)) << why.reason;
        if (c.input == Input::TakenIn) {
            far.Send({0x5A});
            ASSERT_TRUE(InputTakenIn(*port, 5000));
        }
        RoundTripChain calls(RoundTripChain::Source::QueuedCalls, kCalls, [&] {
            if (c.input == Input::AfterTheCalls) far.Send({0x5A});
        });
        calls.Start();

        k2::QtOperatorChannel channel;
        QElapsedTimer waited;
        waited.start();
        channel.WaitForInput(*port, c.limitMs);
        const qint64 waitedMs = waited.elapsed();

        if (c.callsAnswered) {
            EXPECT_EQ(calls.answered(), *c.callsAnswered);
        }
        if (c.input == Input::None) {
            EXPECT_GE(waitedMs, c.limitMs);
            EXPECT_EQ(port->Pending(nullptr), 0);
        } else {
            EXPECT_LT(waitedMs, c.limitMs);
            EXPECT_TRUE(InputTakenIn(*port, 0));
        }
        port->Close();
    }
}

}  // namespace
