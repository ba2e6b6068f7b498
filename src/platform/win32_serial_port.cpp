// The serial port on Windows: a COM device opened for overlapped I/O (waits
// with a time-out), raw 8N1 through the DCB, reads that take only what the
// driver holds, ClearCommError for the pending count and the line errors.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "platform/serial_port.h"
#include "platform/win32_text.h"

namespace k2 {

namespace {

constexpr const char kDevicePrefix[] = "\\\\.\\";
constexpr DWORD kLineErrors = CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_RXOVER | CE_BREAK;

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The n of "COMn" or "\\.\COMn"; nothing for other names.
std::optional<int> ComNumber(std::string name) {
    if (StartsWithNoCase(name, kDevicePrefix)) name.erase(0, sizeof kDevicePrefix - 1);
    if (!StartsWithNoCase(name, "COM") || name.size() == 3 || name.size() > 6) return std::nullopt;
    int n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        n = n * 10 + (name[i] - '0');
    }
    return n > 0 ? std::optional<int>(n) : std::nullopt;
}

// What CreateFile opens for a port name: COMn in the device namespace (the
// only way to reach COM10 and up), any other name as written.
std::wstring DevicePathOf(const std::string& name) {
    if (ComNumber(name) && !StartsWithNoCase(name, kDevicePrefix)) return WideFromUtf8(kDevicePrefix + name);
    return WideFromUtf8(name);
}

// A lock on the port's name that other programs of ours respect: Windows
// refuses a second open of a COM device by itself, but not every system that
// runs Windows programs does (Wine opens it twice). Null when the name is
// already held; INVALID_HANDLE_VALUE when no lock could be made (no refusal).
HANDLE LockPortName(const std::string& name) {
    std::string key = name;
    if (StartsWithNoCase(key, kDevicePrefix)) key.erase(0, sizeof kDevicePrefix - 1);
    for (char& c : key) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    HANDLE lock = CreateMutexW(nullptr, FALSE, WideFromUtf8("Global\\kestro2-port-" + key).c_str());
    if (!lock) return INVALID_HANDLE_VALUE;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(lock);
        return nullptr;
    }
    return lock;
}

class Win32SerialPort final : public SerialPort {
public:
    Win32SerialPort() {
        waitEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ioEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Win32SerialPort() override {
        Close();
        CloseHandle(waitEvent_);
        CloseHandle(ioEvent_);
    }

    bool Open(const std::string& name, int bitRate, PortOpenFailure* why) override {
        Close();
        auto fail = [&](PortOpenFailure::Stage stage, DWORD err) {
            if (why) {
                why->stage = stage;
                why->reason = SystemErrorText(err);
            }
            if (h_ != INVALID_HANDLE_VALUE) {
                CloseHandle(h_);
                h_ = INVALID_HANDLE_VALUE;
            }
            ReleaseNameLock();
            return false;
        };
        if (bitRate <= 0) return fail(PortOpenFailure::WriteSettings, ERROR_INVALID_PARAMETER);
        nameLock_ = LockPortName(name);
        if (!nameLock_) return fail(PortOpenFailure::OpenDevice, ERROR_BUSY);
        // No sharing: a COM device opens for one program at a time.
        h_ = CreateFileW(DevicePathOf(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
        if (h_ == INVALID_HANDLE_VALUE) return fail(PortOpenFailure::OpenDevice, GetLastError());

        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(h_, &dcb)) return fail(PortOpenFailure::ReadSettings, GetLastError());
        SetRaw8N1(dcb, static_cast<DWORD>(bitRate));
        if (!SetCommState(h_, &dcb)) return fail(PortOpenFailure::WriteSettings, GetLastError());
        if (!SetCommTimeouts(h_, TimeoutsFor(bitRate))) return fail(PortOpenFailure::WriteSettings, GetLastError());
        if (!SetCommMask(h_, EV_RXCHAR)) return fail(PortOpenFailure::WriteSettings, GetLastError());
        PurgeComm(h_, PURGE_RXCLEAR | PURGE_TXCLEAR);
        DWORD stale = 0;
        ClearCommError(h_, &stale, nullptr);
        errorsSeen_ = 0;
        gone_ = false;
        waitPending_ = false;
        return true;
    }

    void Close() override {
        if (h_ == INVALID_HANDLE_VALUE) return;
        EndWait();
        PurgeComm(h_, PURGE_RXABORT | PURGE_RXCLEAR);
        CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        ReleaseNameLock();
    }

    bool IsOpen() const override { return h_ != INVALID_HANDLE_VALUE; }

    int Pending(bool* lineError) override {
        if (lineError) *lineError = false;
        if (h_ == INVALID_HANDLE_VALUE) return 0;
        const bool wasGone = gone_;
        const int n = QueuedBytes();
        // A device that went away (an unplugged adapter) is an error, once.
        const bool error = (errorsSeen_ & kLineErrors) != 0 || (gone_ && !wasGone);
        errorsSeen_ = 0;
        if (lineError) *lineError = error;
        return n;
    }

    bool LineGone() const override { return h_ != INVALID_HANDLE_VALUE && gone_; }

    int Read(uint8_t* buf, int max) override {
        if (h_ == INVALID_HANDLE_VALUE || max <= 0) return 0;
        // Only what the driver holds: a read never waits, whatever the
        // driver makes of the time-outs.
        const int count = std::min(max, QueuedBytes());
        if (count <= 0) return 0;
        DWORD got = 0;
        if (!Transfer(false, buf, static_cast<DWORD>(count), &got)) return 0;
        return static_cast<int>(got);
    }

    bool Write(const uint8_t* buf, int count) override {
        if (h_ == INVALID_HANDLE_VALUE) return false;
        int done = 0;
        while (done < count) {
            DWORD written = 0;
            if (!Transfer(true, const_cast<uint8_t*>(buf + done), static_cast<DWORD>(count - done), &written))
                return false;
            // Nothing went out within the write time-out: the line is stuck.
            if (written == 0) return false;
            done += static_cast<int>(written);
        }
        return true;
    }

    void WaitReadable(int ms) override {
        const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(ms, 0));
        for (;;) {
            if (h_ == INVALID_HANDLE_VALUE || gone_) {
                SleepUntil(deadline);
                return;
            }
            if (QueuedBytes() > 0) return;
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return;
            const DWORD left = static_cast<DWORD>(deadline - now);
            if (!waitPending_) {
                ResetEvent(waitEvent_);
                waitOv_ = OVERLAPPED{};
                waitOv_.hEvent = waitEvent_;
                waitEvents_ = 0;
                if (WaitCommEvent(h_, &waitEvents_, &waitOv_)) {
                    // An event at once but no byte (a driver's spurious
                    // wake-up): pause a little rather than spin.
                    if (QueuedBytes() == 0) Sleep(std::min<DWORD>(left, 5));
                    continue;
                }
                if (GetLastError() != ERROR_IO_PENDING) {
                    SleepUntil(deadline);
                    return;
                }
                waitPending_ = true;
            }
            // The event wait stays pending across calls when the time runs out.
            // It may end without a byte (Wine ends it about every 10 ms on a
            // Unix tty): then it is started again within the same time.
            if (WaitForSingleObject(waitEvent_, left) != WAIT_OBJECT_0) return;
            DWORD ignored = 0;
            GetOverlappedResult(h_, &waitOv_, &ignored, FALSE);
            waitPending_ = false;
        }
    }

    bool SetModemLine(ModemLine line, bool asserted, std::string* why) override {
        if (h_ == INVALID_HANDLE_VALUE) {
            if (why) *why = SystemErrorText(ERROR_INVALID_HANDLE);
            return false;
        }
        const DWORD function = line == ModemLine::Dtr ? (asserted ? SETDTR : CLRDTR) : (asserted ? SETRTS : CLRRTS);
        if (EscapeCommFunction(h_, function)) return true;
        if (why) *why = SystemErrorText(GetLastError());
        return false;
    }

private:
    // Raw binary 8N1 with every kind of flow control off: the protocols carry
    // 0x11 and 0x13 as data. DTR and RTS stay as the port had them (a reset
    // sequence drives them), unless the port used them for handshaking.
    static void SetRaw8N1(DCB& dcb, DWORD bitRate) {
        dcb.BaudRate = bitRate;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fTXContinueOnXoff = TRUE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) dcb.fDtrControl = DTR_CONTROL_ENABLE;
        if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE)
            dcb.fRtsControl = RTS_CONTROL_ENABLE;
    }

    // Reads return what is there at once. A write may take as long as its
    // bytes need on the line, and five seconds more before it counts as stuck.
    COMMTIMEOUTS* TimeoutsFor(int bitRate) {
        timeouts_ = COMMTIMEOUTS{};
        timeouts_.ReadIntervalTimeout = MAXDWORD;
        timeouts_.WriteTotalTimeoutMultiplier = static_cast<DWORD>(10000 / bitRate + 1);
        timeouts_.WriteTotalTimeoutConstant = 5000;
        return &timeouts_;
    }

    // Bytes the driver holds; line errors collect in errorsSeen_ until Pending
    // reports them. A port whose device went away holds nothing.
    int QueuedBytes() {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(h_, &errors, &stat)) {
            gone_ = true;
            return 0;
        }
        errorsSeen_ |= errors;
        return static_cast<int>(stat.cbInQue);
    }

    bool Transfer(bool write, uint8_t* buf, DWORD count, DWORD* done) {
        OVERLAPPED ov{};
        ResetEvent(ioEvent_);
        ov.hEvent = ioEvent_;
        const BOOL ok = write ? WriteFile(h_, buf, count, done, &ov) : ReadFile(h_, buf, count, done, &ov);
        if (ok) return true;
        if (GetLastError() != ERROR_IO_PENDING) return false;
        return GetOverlappedResult(h_, &ov, done, TRUE) != FALSE;
    }

    // Ends a pending event wait before the port closes (its OVERLAPPED must
    // not be in use when the handle goes).
    void EndWait() {
        if (!waitPending_) return;
        SetCommMask(h_, 0);
        CancelIo(h_);
        if (WaitForSingleObject(waitEvent_, 1000) == WAIT_OBJECT_0) {
            DWORD ignored = 0;
            GetOverlappedResult(h_, &waitOv_, &ignored, FALSE);
        }
        waitPending_ = false;
    }

    void ReleaseNameLock() {
        if (nameLock_ && nameLock_ != INVALID_HANDLE_VALUE) CloseHandle(nameLock_);
        nameLock_ = INVALID_HANDLE_VALUE;
    }

    static void SleepUntil(ULONGLONG deadline) {
        const ULONGLONG now = GetTickCount64();
        if (deadline > now) Sleep(static_cast<DWORD>(deadline - now));
    }

    HANDLE h_ = INVALID_HANDLE_VALUE;
    HANDLE nameLock_ = INVALID_HANDLE_VALUE;
    HANDLE waitEvent_ = nullptr;
    HANDLE ioEvent_ = nullptr;
    OVERLAPPED waitOv_{};
    DWORD waitEvents_ = 0;
    bool waitPending_ = false;
    DWORD errorsSeen_ = 0;
    bool gone_ = false;
    COMMTIMEOUTS timeouts_{};
};

}  // namespace

std::unique_ptr<SerialPort> CreatePlatformSerialPort() { return std::make_unique<Win32SerialPort>(); }

std::string PortNameForIndex(int index) {
    if (index < 0 || index > 29) return {};
    const std::string com = "COM" + std::to_string(index + 1);
    return index < 9 ? com : kDevicePrefix + com;
}

bool PortExists(const std::string& name) {
    std::string device = name;
    if (StartsWithNoCase(device, kDevicePrefix)) device.erase(0, sizeof kDevicePrefix - 1);
    wchar_t target[1024];
    return QueryDosDeviceW(WideFromUtf8(device).c_str(), target, sizeof target / sizeof target[0]) != 0;
}

std::vector<std::string> ListSerialPorts() {
    // The system's serial-port map: one value per port, its data the port's name.
    std::map<int, std::string> listed;
    std::vector<std::string> others;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t valueName[256];
            DWORD nameLength = sizeof valueName / sizeof valueName[0];
            wchar_t data[256] = {};
            DWORD dataBytes = sizeof data - sizeof data[0];
            DWORD type = 0;
            const LONG r = RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                         &dataBytes);
            if (r == ERROR_NO_MORE_ITEMS) break;
            if (r != ERROR_SUCCESS || type != REG_SZ) continue;
            const std::string port = Utf8FromWide(data, wcsnlen(data, dataBytes / sizeof data[0]));
            const std::optional<int> n = ComNumber(port);
            if (n && *n <= 30) listed[*n] = PortNameForIndex(*n - 1);
            else if (!port.empty()) others.push_back(port);
        }
        RegCloseKey(key);
    }
    std::vector<std::string> out;
    for (const auto& [n, port] : listed) out.push_back(port);
    std::sort(others.begin(), others.end());
    out.insert(out.end(), others.begin(), others.end());
    return out;
}

}  // namespace k2
