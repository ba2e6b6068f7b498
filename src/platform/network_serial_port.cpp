// The network serial ports. "socket://" carries the data as it is; "rfc2217://"
// speaks Telnet in binary mode both ways (0xFF in the data doubled) with the
// serial port control option: at the open it sets the rate, 8N1 and no flow
// control and purges the server's buffer of received data; DTR and RTS move only when asked,
// each change waiting for the server's confirmation.
#include "platform/network_serial_port.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/socket_calls.h"

namespace k2 {

namespace {

// Telnet.
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr uint8_t kOptBinary = 0, kOptSuppressGoAhead = 3, kOptComPort = 44;
// Serial port control commands, client to server; the server answers with 100 more.
constexpr uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5,
                  kNotifyLineState = 6, kSetLineStateMask = 10, kPurgeData = 12;
constexpr uint8_t kServerAnswer = 100;
// The purge empties the server's buffer of what came from the board (as the
// link drains a local port's input); bytes on their way to the board stay.
constexpr uint8_t kParityNone = 1, kStopBitsOne = 1, kNoFlowControl = 1, kPurgeReceived = 1;
constexpr uint8_t kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;
// Line-state bits the server reports: overrun, parity, framing, break.
constexpr uint8_t kLineErrorBits = 0x1E;

const char kRfc2217Scheme[] = "rfc2217://";
const char kSocketScheme[] = "socket://";

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

struct NetworkAddress {
    bool telnet = false;
    std::string host;
    int port = 0;
};

// "rfc2217://HOST:PORT" or "socket://HOST:PORT"; HOST may be "[v6 address]".
std::optional<NetworkAddress> ParseNetworkName(const std::string& name) {
    NetworkAddress a;
    std::string rest;
    if (StartsWithNoCase(name, kRfc2217Scheme)) {
        a.telnet = true;
        rest = name.substr(sizeof kRfc2217Scheme - 1);
    } else if (StartsWithNoCase(name, kSocketScheme)) {
        rest = name.substr(sizeof kSocketScheme - 1);
    } else {
        return std::nullopt;
    }
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size() || rest.size() - colon > 6)
        return std::nullopt;
    a.host = rest.substr(0, colon);
    if (a.host.front() == '[' && a.host.back() == ']') a.host = a.host.substr(1, a.host.size() - 2);
    for (size_t i = colon + 1; i < rest.size(); ++i) {
        if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
        a.port = a.port * 10 + (rest[i] - '0');
    }
    if (a.port < 1 || a.port > 65535 || a.host.empty()) return std::nullopt;
    return a;
}

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t NowMs() { return NowUs() / 1000; }

// A modem-line change as the serial port control option spells it.
uint8_t ControlValue(ModemLine line, bool asserted) {
    if (line == ModemLine::Dtr) return asserted ? kDtrOn : kDtrOff;
    return asserted ? kRtsOn : kRtsOff;
}

class NetworkSerialPort final : public SerialPort {
public:
    ~NetworkSerialPort() override { Close(); }

    bool Open(const std::string& name, int bitRate, PortOpenFailure* why) override {
        Close();
        const std::optional<NetworkAddress> address = ParseNetworkName(name);
        if (!address) return Fail(why, PortOpenFailure::OpenDevice, "not rfc2217://HOST:PORT or socket://HOST:PORT");
        if (bitRate <= 0) return Fail(why, PortOpenFailure::WriteSettings, "no bit rate");
        std::string reason;
        sock_ = ConnectTcp(address->host, address->port, kNetworkConnectMs, &reason);
        if (sock_ == kNoSocket) return Fail(why, PortOpenFailure::OpenDevice, reason);
        telnet_ = address->telnet;
        bitRate_ = bitRate;
        lineFreeAtUs_ = 0;
        if (telnet_ && !NegotiateSerialControl(bitRate, why)) return false;
        return true;
    }

    void Close() override {
        if (IsOpen() && !closed_) CloseGracefully();
        CloseSocket(sock_);
        sock_ = kNoSocket;
        ResetState();
    }

    bool IsOpen() const override { return sock_ != kNoSocket; }

    int Pending(bool* lineError) override {
        if (lineError) *lineError = false;
        if (!IsOpen()) return 0;
        PumpInput();
        if (lineError && ((closed_ && !closeReported_) || lineErrorSeen_)) *lineError = true;
        if (closed_) closeReported_ = true;
        lineErrorSeen_ = false;
        return static_cast<int>(Held());
    }

    int Read(uint8_t* buf, int max) override {
        if (!IsOpen() || max <= 0) return 0;
        if (static_cast<int>(Held()) < max) PumpInput();
        const int n = std::min(max, static_cast<int>(Held()));
        if (n == 0) return 0;  // nothing held: no buffer to copy from
        std::memcpy(buf, data_.data() + head_, static_cast<size_t>(n));
        head_ += static_cast<size_t>(n);
        if (head_ == data_.size()) {
            data_.clear();
            head_ = 0;
        }
        return n;
    }

    bool Write(const uint8_t* buf, int count) override {
        if (!IsOpen() || closed_) return false;
        bool sent = false;
        if (!telnet_) {
            sent = SendAll(buf, count);
        } else {
            std::vector<uint8_t> escaped;
            escaped.reserve(static_cast<size_t>(count) + 8);
            for (int i = 0; i < count; ++i) {
                escaped.push_back(buf[i]);
                if (buf[i] == kIac) escaped.push_back(kIac);
            }
            sent = SendAll(escaped.data(), static_cast<int>(escaped.size()));
        }
        if (sent) HoldWhileTheLineIsBusy(count);
        return sent;
    }

    void WaitReadable(int ms) override {
        if (Held() > 0) return;
        if (!IsOpen() || closed_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return;
        }
        WaitSocketReadable(sock_, ms);
    }

    bool SetModemLine(ModemLine line, bool asserted, std::string* why) override {
        const char* lineName = line == ModemLine::Dtr ? "DTR" : "RTS";
        auto fail = [&](const std::string& text) {
            if (why) *why = text;
            return false;
        };
        if (!IsOpen()) return fail("the port is closed");
        if (!telnet_) return fail("a raw TCP port (socket://) carries no modem lines; use rfc2217://");
        const uint8_t wanted = ControlValue(line, asserted);
        controlAnswer_.reset();
        if (!SendCommand(kSetControl, {wanted})) return fail("the connection to the device server is lost");
        if (!WaitUntil([&] { return controlAnswer_.has_value(); }, kNetworkModemLineMs))
            return fail(std::string("the device server did not answer the ") + lineName + " request within " +
                        std::to_string(kNetworkModemLineMs / 1000) + " s; its line may have no modem lines");
        if (*controlAnswer_ != wanted)
            return fail(std::string("the device server could not set ") + lineName + (asserted ? " on" : " off"));
        return true;
    }

private:
    size_t Held() const { return data_.size() - head_; }

    // The time the line takes for count bytes (ten bits each) at the rate set.
    int64_t LineTimeUs(int64_t count) const { return count * 10 * 1000000 / std::max(bitRate_, 1); }

    // Returns when at most kNetworkLineQueueBytes of what was written are
    // still to go out on the board's line.
    void HoldWhileTheLineIsBusy(int count) {
        const int64_t now = NowUs();
        lineFreeAtUs_ = std::max(lineFreeAtUs_, now) + LineTimeUs(count);
        const int64_t holdUs = lineFreeAtUs_ - LineTimeUs(kNetworkLineQueueBytes) - now;
        if (holdUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(holdUs));
    }

    // The server gets everything sent, then the end of the connection; what
    // it still sends is read and dropped (a close with unread input would
    // reset the connection, and the server could lose the last bytes).
    void CloseGracefully() {
        ShutdownSending(sock_);
        const int64_t until = NowMs() + kNetworkCloseMs;
        uint8_t buf[4096];
        while (NowMs() < until) {
            const SocketIo io = ReceiveSome(sock_, buf, sizeof buf);
            if (io.closed) return;
            if (io.wouldBlock) WaitSocketReadable(sock_, static_cast<int>(std::max<int64_t>(until - NowMs(), 0)));
        }
    }

    void ResetState() {
        telnet_ = false;
        data_.clear();
        head_ = 0;
        closed_ = closeReported_ = lineErrorSeen_ = false;
        closeReason_.clear();
        state_ = Parse::Data;
        sub_.clear();
        comPortAccepted_ = comPortRefused_ = false;
        rateAnswer_.reset();
        controlAnswer_.reset();
        weSuppressGoAhead_ = theySuppressGoAhead_ = false;
    }

    bool Fail(PortOpenFailure* why, PortOpenFailure::Stage stage, const std::string& reason) {
        if (why) {
            why->stage = stage;
            why->reason = reason;
        }
        CloseSocket(sock_);
        sock_ = kNoSocket;
        ResetState();
        return false;
    }

    // Binary both ways and serial port control; then the line settings, the
    // rate confirmed, and the server's buffers purged.
    bool NegotiateSerialControl(int bitRate, PortOpenFailure* why) {
        SendRaw({kIac, kWill, kOptBinary, kIac, kDo, kOptBinary, kIac, kWill, kOptComPort});
        if (!WaitUntil([&] { return comPortAccepted_ || comPortRefused_ || closed_; }, kNetworkAnswerMs))
            return Fail(why, PortOpenFailure::WriteSettings,
                        "the device server did not answer the serial port control negotiation within " +
                            std::to_string(kNetworkAnswerMs / 1000) + " s");
        if (closed_) return Fail(why, PortOpenFailure::OpenDevice, ClosedText());
        if (comPortRefused_)
            return Fail(why, PortOpenFailure::WriteSettings,
                        "the server does not offer serial port control (RFC 2217); for a raw TCP port use socket://");
        const auto rate = static_cast<uint32_t>(bitRate);
        SendCommand(kSetBaudRate, {static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
                                   static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)});
        SendCommand(kSetDataSize, {8});
        SendCommand(kSetParity, {kParityNone});
        SendCommand(kSetStopSize, {kStopBitsOne});
        SendCommand(kSetControl, {kNoFlowControl});
        SendCommand(kSetLineStateMask, {kLineErrorBits});
        SendCommand(kPurgeData, {kPurgeReceived});
        if (!WaitUntil([&] { return rateAnswer_.has_value() || closed_; }, kNetworkAnswerMs))
            return Fail(why, PortOpenFailure::WriteSettings,
                        "the device server did not confirm the bit rate within " +
                            std::to_string(kNetworkAnswerMs / 1000) + " s");
        if (closed_) return Fail(why, PortOpenFailure::OpenDevice, ClosedText());
        if (*rateAnswer_ != rate)
            return Fail(
                why, PortOpenFailure::WriteSettings,
                "the device server set " + std::to_string(*rateAnswer_) + " bit/s instead of " + std::to_string(rate));
        data_.clear();  // what came before the purge is old
        head_ = 0;
        return true;
    }

    std::string ClosedText() const {
        std::string text = "the server closed the connection";
        if (!closeReason_.empty()) text += " (" + closeReason_ + ")";
        // A server that refuses a client may say why in plain text.
        std::string said;
        for (size_t i = head_; i < data_.size(); ++i)
            if (data_[i] >= 0x20 && data_[i] < 0x7F) said += static_cast<char>(data_[i]);
        if (!said.empty()) text += ": " + said;
        return text;
    }

    // Waits (reading what arrives) until done() holds; false after ms.
    template <typename Done>
    bool WaitUntil(Done done, int ms) {
        const int64_t until = NowMs() + ms;
        for (;;) {
            PumpInput();
            if (done()) return true;
            const int64_t left = until - NowMs();
            if (left <= 0 || closed_) return done();
            WaitSocketReadable(sock_, static_cast<int>(std::min<int64_t>(left, 50)));
        }
    }

    bool SendCommand(uint8_t command, std::vector<uint8_t> value) {
        std::vector<uint8_t> frame = {kIac, kSb, kOptComPort, command};
        for (uint8_t b : value) {
            frame.push_back(b);
            if (b == kIac) frame.push_back(kIac);
        }
        frame.push_back(kIac);
        frame.push_back(kSe);
        return SendAll(frame.data(), static_cast<int>(frame.size()));
    }

    bool SendRaw(std::vector<uint8_t> bytes) { return SendAll(bytes.data(), static_cast<int>(bytes.size())); }

    // Every byte to the socket; while the send buffer is full the input is
    // still taken in (a server blocked on its own sends then goes on reading).
    bool SendAll(const uint8_t* buf, int count) {
        int done = 0;
        int64_t lastProgress = NowMs();
        while (done < count) {
            const SocketIo io = SendSome(sock_, buf + done, count - done);
            if (io.closed) {
                MarkClosed(io.why);
                return false;
            }
            if (io.count > 0) {
                done += io.count;
                lastProgress = NowMs();
                continue;
            }
            PumpInput();
            if (closed_) return false;
            if (NowMs() - lastProgress >= kNetworkStallMs) {
                MarkClosed("the server took no data for " + std::to_string(kNetworkStallMs / 1000) + " s");
                return false;
            }
            WaitSocketWritable(sock_, 50);
        }
        return true;
    }

    void MarkClosed(const std::string& why) {
        if (!closed_) closeReason_ = why;
        closed_ = true;
    }

    // Takes in what the socket holds, data and Telnet commands.
    void PumpInput() {
        if (sock_ == kNoSocket || closed_) return;
        uint8_t buf[8192];
        for (;;) {
            const SocketIo io = ReceiveSome(sock_, buf, sizeof buf);
            if (io.closed) {
                MarkClosed(io.why);
                return;
            }
            if (io.count <= 0) return;
            if (!telnet_) data_.insert(data_.end(), buf, buf + io.count);
            else
                for (int i = 0; i < io.count; ++i) TakeTelnetByte(buf[i]);
            if (io.count < static_cast<int>(sizeof buf)) return;
        }
    }

    enum class Parse { Data, Iac, Option, Sub, SubIac };

    void TakeTelnetByte(uint8_t b) {
        switch (state_) {
        case Parse::Data:
            if (b == kIac) state_ = Parse::Iac;
            else data_.push_back(b);
            return;
        case Parse::Iac:
            if (b == kIac) {
                data_.push_back(kIac);
                state_ = Parse::Data;
            } else if (b >= kWill) {
                verb_ = b;
                state_ = Parse::Option;
            } else if (b == kSb) {
                sub_.clear();
                state_ = Parse::Sub;
            } else {
                state_ = Parse::Data;  // NOP, GA and the like: nothing to do
            }
            return;
        case Parse::Option:
            AnswerOption(verb_, b);
            state_ = Parse::Data;
            return;
        case Parse::Sub:
            if (b == kIac) state_ = Parse::SubIac;
            else sub_.push_back(b);
            return;
        case Parse::SubIac:
            if (b == kIac) {
                sub_.push_back(kIac);
                state_ = Parse::Sub;
            } else {
                if (b == kSe) TakeSubnegotiation();
                state_ = Parse::Data;
            }
            return;
        }
    }

    // The server's option requests and answers. Binary mode and serial port
    // control we asked for at the open: the server's DO and WILL are its
    // answers. Go-ahead suppression is agreed to once; everything else is declined.
    void AnswerOption(uint8_t verb, uint8_t option) {
        if (option == kOptComPort) {
            comPortAccepted_ = comPortAccepted_ || verb == kDo;
            comPortRefused_ = comPortRefused_ || verb == kDont;
            return;
        }
        if (option == kOptBinary) return;
        const bool request = verb == kDo || verb == kWill;
        if (!request) return;  // WONT, DONT: the option stays off
        if (option != kOptSuppressGoAhead) {
            SendRaw({kIac, verb == kDo ? kWont : kDont, option});
            return;
        }
        bool& agreed = verb == kDo ? weSuppressGoAhead_ : theySuppressGoAhead_;
        if (!agreed) SendRaw({kIac, verb == kDo ? kWill : kDo, option});
        agreed = true;
    }

    void TakeSubnegotiation() {
        if (sub_.size() < 2 || sub_[0] != kOptComPort) return;
        const uint8_t command = sub_[1];
        const std::vector<uint8_t> value(sub_.begin() + 2, sub_.end());
        if (command == kServerAnswer + kSetBaudRate && value.size() == 4)
            rateAnswer_ =
                (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) | (uint32_t{value[2]} << 8) | value[3];
        else if (command == kServerAnswer + kSetControl && value.size() == 1 && value[0] >= kDtrOn &&
                 value[0] <= kRtsOff)
            controlAnswer_ = value[0];
        else if (command == kServerAnswer + kNotifyLineState && value.size() == 1 && (value[0] & kLineErrorBits))
            lineErrorSeen_ = true;
    }

    SocketHandle sock_ = kNoSocket;
    bool telnet_ = false;
    int bitRate_ = 9600;
    int64_t lineFreeAtUs_ = 0;   // when the bytes written so far are through the board's line
    std::vector<uint8_t> data_;  // received data not yet read
    size_t head_ = 0;
    bool closed_ = false;         // the server closed or reset the connection
    bool closeReported_ = false;  // ... and Pending has said so once
    std::string closeReason_;
    bool lineErrorSeen_ = false;  // the server reported a line error

    Parse state_ = Parse::Data;
    uint8_t verb_ = 0;
    std::vector<uint8_t> sub_;
    bool comPortAccepted_ = false;
    bool comPortRefused_ = false;
    bool weSuppressGoAhead_ = false, theySuppressGoAhead_ = false;
    std::optional<uint32_t> rateAnswer_;
    std::optional<uint8_t> controlAnswer_;
};

// Chooses the backend by the name at every open.
class PortByName final : public SerialPort {
public:
    bool Open(const std::string& name, int bitRate, PortOpenFailure* why) override {
        const bool network = IsNetworkPortName(name);
        if (!backend_ || network != network_) {
            if (backend_) backend_->Close();
            backend_ = network ? CreateNetworkSerialPort() : CreatePlatformSerialPort();
            network_ = network;
        }
        return backend_->Open(name, bitRate, why);
    }
    void Close() override {
        if (backend_) backend_->Close();
    }
    bool IsOpen() const override { return backend_ && backend_->IsOpen(); }
    int Pending(bool* lineError) override {
        if (backend_) return backend_->Pending(lineError);
        if (lineError) *lineError = false;
        return 0;
    }
    bool LineGone() const override { return backend_ && backend_->LineGone(); }
    int Read(uint8_t* buf, int max) override { return backend_ ? backend_->Read(buf, max) : 0; }
    bool Write(const uint8_t* buf, int count) override { return backend_ && backend_->Write(buf, count); }
    void WaitReadable(int ms) override {
        if (backend_) backend_->WaitReadable(ms);
        else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    int ReadableDescriptor() const override { return backend_ ? backend_->ReadableDescriptor() : -1; }
    bool SetModemLine(ModemLine line, bool asserted, std::string* why) override {
        if (backend_) return backend_->SetModemLine(line, asserted, why);
        if (why) *why = "the port is closed";
        return false;
    }

private:
    std::unique_ptr<SerialPort> backend_;
    bool network_ = false;
};

}  // namespace

bool IsNetworkPortName(const std::string& name) {
    return StartsWithNoCase(name, kRfc2217Scheme) || StartsWithNoCase(name, kSocketScheme);
}

std::unique_ptr<SerialPort> CreateNetworkSerialPort() { return std::make_unique<NetworkSerialPort>(); }

std::unique_ptr<SerialPort> CreateSerialPort() { return std::make_unique<PortByName>(); }

}  // namespace k2
