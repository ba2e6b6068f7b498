/*
 * Reports COM ports that come and go on Windows. A listener thread owns a message-only window,
 * whose procedure turns each device notification into a DeviceChange and queues it; Wait empties
 * that queue on the caller's thread. Present instead asks the configuration manager what is there
 * now, using neither the queue nor the thread. The listener publishes the outcome of its setup
 * once, under the mutex, and both Started and the destructor wait for that before going on.
 */
#include "platform/device_watch.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <dbt.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/win32_text.h"

namespace k2 {

namespace {

// GUID_DEVINTERFACE_COMPORT: the interface every COM port driver offers.
const GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

std::string Lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "\\?\USB#VID_0403&PID_6001#A600XYZ#{...}": the USB IDs and, for a USB
// device, its serial number (an instance id with '&' is none).
DeviceChange ChangeOf(bool arrived, const std::string& path) {
    DeviceChange change{arrived, Lowercase(path), path, {}, {}};
    const std::string upper = [&] {
        std::string u = path;
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u;
    }();
    const size_t vid = upper.find("VID_"), pid = upper.find("PID_");
    // Each tag is four characters long, so the digits start at +4 and the +8 checks make sure that
    // all four are there. VID_0403&PID_6001 gives 0403:6001. Offsets found in upper hold for path
    // too, since the case change keeps the length.
    if (vid != std::string::npos && pid != std::string::npos && vid + 8 <= upper.size() && pid + 8 <= upper.size())
        change.usbId = Lowercase(path.substr(vid + 4, 4) + ":" + path.substr(pid + 4, 4));
    if (upper.find("\\\\?\\USB#") == 0) {
        // The USB prefix is 8 characters long, its own # included, so this search finds the #
        // after the IDs. The serial number lies between that one and the next: A600XYZ in the
        // example above.
        const size_t second = path.find('#', 8);
        const size_t third = second == std::string::npos ? second : path.find('#', second + 1);
        if (third != std::string::npos) {
            const std::string serial = path.substr(second + 1, third - second - 1);
            if (serial.find('&') == std::string::npos) change.serial = serial;
        }
    }
    return change;
}

class NotificationWatch : public DeviceWatch {
public:
    NotificationWatch() {
        thread_ = std::thread([this] { Listen(); });
    }
    ~NotificationWatch() override {
        {
            std::unique_lock<std::mutex> lock(m_);
            // Until setup is over window_ may still be null; going on then would skip the close
            // message and leave join waiting for a loop that never ends.
            ready_.wait(lock, [&] { return started_; });
        }
        // Posted rather than destroyed here, because only the thread that created a window can
        // destroy it. WM_CLOSE leads to WM_DESTROY, then to the quit message that ends the loop.
        if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    NotificationWatch(const NotificationWatch&) = delete;
    NotificationWatch& operator=(const NotificationWatch&) = delete;

    // Whether the notifications were set up (the reason in why when not).
    bool Started(std::string* why) {
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [&] { return started_; });
        if (!notification_) *why = "cannot register for device notifications (error " + std::to_string(error_) + ")";
        return notification_ != nullptr;
    }

    std::vector<DeviceChange> Present() override {
        std::vector<DeviceChange> present;
        ULONG size = 0;
        if (CM_Get_Device_Interface_List_SizeW(&size, const_cast<GUID*>(&kComPortInterface), nullptr,
                                               CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS)
            return present;
        std::wstring list(size + 1, L'\0');
        if (CM_Get_Device_Interface_ListW(const_cast<GUID*>(&kComPortInterface), nullptr, list.data(), size,
                                          CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS)
            return present;
        // The list is a run of zero-terminated names closed by an empty one, so the step is the
        // name's length plus its zero.
        for (const wchar_t* p = list.c_str(); *p; p += std::wcslen(p) + 1)
            present.push_back(ChangeOf(true, Utf8FromWide(p)));
        return present;
    }

    std::vector<DeviceChange> Wait(int ms) override {
        std::unique_lock<std::mutex> lock(m_);
        // Changes queued before the call return at once; a timeout gives an empty result.
        ready_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !changes_.empty(); });
        std::vector<DeviceChange> taken(changes_.begin(), changes_.end());
        changes_.clear();
        return taken;
    }

private:
    static LRESULT CALLBACK OnMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) {
        // Null for the messages sent while the window is being created, before Listen stores the
        // pointer.
        auto* self = reinterpret_cast<NotificationWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_DEVICECHANGE && self && (wp == DBT_DEVICEARRIVAL || wp == DBT_DEVICEREMOVECOMPLETE)) {
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lp);
            // The header is only the common start of several structures; its type must be checked
            // before the cast below.
            if (header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
                const auto* iface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lp);
                std::lock_guard<std::mutex> lock(self->m_);
                self->changes_.push_back(ChangeOf(wp == DBT_DEVICEARRIVAL, Utf8FromWide(iface->dbcc_name)));
                self->ready_.notify_all();
            }
            return TRUE;
        }
        if (message == WM_CLOSE) {
            DestroyWindow(window);
            return 0;
        }
        if (message == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(window, message, wp, lp);
    }

    // The message-only window that receives the notifications, and its loop.
    void Listen() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = OnMessage;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"kestro2-device-watch";
        // The result is not needed: for a second watch in the process the class already exists,
        // and the window is created from it.
        RegisterClassW(&wc);
        HWND window =
            CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        HDEVNOTIFY notification = nullptr;
        if (window) {
            // Stored before registration, so that the first notification already finds its watch.
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = kComPortInterface;
            notification = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        }
        {
            std::lock_guard<std::mutex> lock(m_);
            error_ = notification ? 0 : GetLastError();
            // Stays null on failure, so the destructor posts nothing to a window that this thread
            // destroys itself.
            window_ = notification ? window : nullptr;
            notification_ = notification;
            started_ = true;
            ready_.notify_all();
        }
        if (!notification) {
            if (window) DestroyWindow(window);
            return;
        }
        // No window filter: the quit message belongs to the thread, not to a window.
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        UnregisterDeviceNotification(notification);
    }

    std::mutex m_;
    // Signals two conditions, setup finished and changes queued; each waiter tests its own.
    std::condition_variable ready_;
    std::deque<DeviceChange> changes_;
    bool started_ = false;
    HWND window_ = nullptr;
    HDEVNOTIFY notification_ = nullptr;
    DWORD error_ = 0;
    std::thread thread_;
};

}  // namespace

std::string SystemSerialDeviceFolder() { return {}; }

std::unique_ptr<DeviceWatch> WatchSerialDevices(const std::string& folder, std::string* why) {
    if (!folder.empty()) {
        *why = "a watched folder is for Linux; on Windows the COM ports announce themselves";
        return nullptr;
    }
    auto watch = std::make_unique<NotificationWatch>();
    // On failure the watch is destroyed here, which joins the listener thread that has already
    // left its setup.
    if (!watch->Started(why)) return nullptr;
    return watch;
}

}  // namespace k2
