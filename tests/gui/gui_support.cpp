/*
 * Gives a window test its own program folder, access to the settings store, and ways to answer or
 * wait for what the window does. A call that opens a modal window blocks in an event loop of its
 * own, so a test queues its answers in ModalDriver first and a timer delivers them from inside
 * that loop. PressOk, PressCancel and ChooseFile are written to be such answers. The waiting
 * helpers and RoundTripChain also depend on a turning event loop, and the chain counts its answers
 * there.
 */
#include "gui_support.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThread>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace k2guitest {

namespace fs = std::filesystem;

// mkdtemp fills in the X's in place, so it gets a writable, null-terminated copy. KESTRO2_HOME
// belongs to the whole process: keep one TempAppDir alive at a time, since the destructor unsets
// the variable rather than restoring an earlier value.
TempAppDir::TempAppDir() {
    std::string templ = (fs::temp_directory_path() / "kestro2-gui-XXXXXX").string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    dir_ = buf.data();
    setenv("KESTRO2_HOME", dir_.c_str(), 1);
}

TempAppDir::~TempAppDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    unsetenv("KESTRO2_HOME");
}

void TempAppDir::Write(const std::string& name, const std::string& bytes) const {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

void TempAppDir::CopyFromBin(const std::string& name) const {
    fs::copy_file(BinPath(name), dir_ / name, fs::copy_options::overwrite_existing);
}

bool TempAppDir::Exists(const std::string& name) const { return fs::exists(dir_ / name); }

std::string TempAppDir::Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

QSettings& Store() {
    // Built on the first call, so XDG_CONFIG_HOME must be set before then, as main does ahead of
    // the tests.
    static QSettings settings("Harrowmint", "kestro2");
    return settings;
}

void ClearStore() {
    Store().clear();
    Store().sync();
}

QString Stored(const QString& key) {
    // sync also reloads what has changed in the file from elsewhere, so the answer is not a stale
    // one.
    Store().sync();
    return Store().value(key).toString();
}

bool HasStored(const QString& key) {
    Store().sync();
    return Store().contains(key);
}

void SetStored(const QString& key, const QString& value) {
    Store().setValue(key, value);
    Store().sync();
}

void PrepareStore(bool english) {
    // Clearing comes first because it would wipe the language keys too.
    ClearStore();
    SetStored("init/LangSelect", "1");
    SetStored("init/Language", english ? "1" : "0");
}

ModalDriver::ModalDriver() {
    connect(&timer_, &QTimer::timeout, this, &ModalDriver::Poll);
    timer_.start(5);
}

ModalDriver::~ModalDriver() { timer_.stop(); }

std::vector<QString> ModalDriver::BoxTexts() const {
    std::vector<QString> out;
    for (const SeenModal& m : seen)
        if (m.className == "QMessageBox") out.push_back(m.text);
    return out;
}

void ModalDriver::Poll() {
    // An action may spin the event loop, and the timer then fires inside it. Without this check
    // the same window would be recorded twice and take the next action. An action must therefore
    // not wait for this driver to answer a second window.
    if (busy_) return;
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    busy_ = true;
    SeenModal m;
    m.className = QString::fromLatin1(w->metaObject()->className());
    m.objectName = w->objectName();
    m.title = w->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        m.text = box->text();
        m.informative = box->informativeText();
    }
    // Recorded before the action runs, as the action may close the window. A window left open is
    // met again at the next tick, recorded again and given the next action or the default answer.
    seen.push_back(m);
    if (!actions_.empty()) {
        Action a = std::move(actions_.front());
        // Removed before the call, so the action can itself queue more with Then.
        actions_.pop_front();
        a(w);
    } else if (qobject_cast<QMessageBox*>(w)) {
        PressOk(w);
    } else if (auto* d = qobject_cast<QDialog*>(w)) {
        d->reject();
    }
    busy_ = false;
}

void PressOk(QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // A real click makes the box report OK as its clicked button; a box without that button
        // falls through to accept.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
            return;
        }
    }
    if (auto* d = qobject_cast<QDialog*>(modal)) d->accept();
}

void PressCancel(QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        if (QAbstractButton* b = box->button(QMessageBox::Cancel)) {
            b->click();
            return;
        }
    }
    if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
}

void ChooseFile(QWidget* modal, const QString& path) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) {
        PressCancel(modal);
        return;
    }
    // A dialog used before still holds its last pick in its views.
    for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>())
        if (view->selectionModel()) view->selectionModel()->clearSelection();
    // selectFile leaves a name box that has the focus as it is.
    if (QWidget* focus = dialog->focusWidget()) focus->clearFocus();
    dialog->selectFile(path);
    // accept is protected in QFileDialog but public in QDialog, and the virtual call still reaches
    // the override.
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept: checks the name
}

void ProcessEvents(int ms) {
    QElapsedTimer t;
    t.start();
    // The body runs before the test, so ms 0 still gives one pass.
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        if (ms > 0) QThread::msleep(1);
    } while (t.elapsed() < ms);
}

RoundTripChain::RoundTripChain(Source source, int length, std::function<void()> onEnd)
    : source_(source), length_(length), onEnd_(std::move(onEnd)) {
    if (source_ != Source::EchoingThread) return;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    near_ = ends[0];
    far_ = ends[1];
    // The thread gets the descriptor by value and touches no member, so answered_ needs no lock.
    echo_ = std::thread([far = far_] {
        uint8_t b = 0;
        while (::read(far, &b, 1) == 1 && ::write(far, &b, 1) == 1) {}
    });
    answers_ = std::make_unique<QSocketNotifier>(near_, QSocketNotifier::Read);
    QObject::connect(answers_.get(), &QSocketNotifier::activated, [this] {
        uint8_t b = 0;
        if (::read(near_, &b, 1) == 1) Answered();
    });
}

RoundTripChain::~RoundTripChain() {
    // The notifier goes before its descriptor. The shutdown ends the echo thread's blocked read so
    // that join returns, and closing waits until no thread uses the sockets.
    answers_.reset();
    if (near_ >= 0) ::shutdown(near_, SHUT_RDWR);
    if (echo_.joinable()) echo_.join();
    for (int fd : {near_, far_})
        if (fd >= 0) ::close(fd);
}

void RoundTripChain::Send() {
    if (source_ == Source::QueuedCalls) {
        // Queued even on the same thread: a direct call would nest one level deeper per trip and
        // never return to the event loop.
        QMetaObject::invokeMethod(
            &calls_, [this] { Answered(); }, Qt::QueuedConnection);
        return;
    }
    const uint8_t b = 0x55;
    if (::write(near_, &b, 1) != 1) std::abort();
}

void RoundTripChain::Answered() {
    // With length 3, answers 1 and 2 send again and answer 3 calls onEnd_. Length 0 still makes
    // one trip, because Start sends without checking.
    if (++answered_ < length_) Send();
    else if (onEnd_) onEnd_();
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        // On a time-out pred runs twice in a row, so it should have no side effects.
        if (t.elapsed() > timeoutMs) return pred();
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

std::string KsiText(int cpuType, const std::string& name, const std::string& program,
                    const std::vector<std::pair<int, std::string>>& bauds, int blockSize, const std::string& romLast) {
    std::string s = "KS2\r\n" + std::to_string(cpuType) + "\r\n\"" + name + "\"\r\n\"" + program + "\"\r\n" +
                    std::to_string(bauds.size()) + "\r\n";
    for (const auto& [rate, label] : bauds) s += std::to_string(rate) + " \"" + label + "\"\r\n";
    s += "0\r\n" + std::to_string(blockSize) + "\r\n" + romLast + "\r\n";
    return s;
}

void TypeKey(QWidget* w, int key, const QString& text, Qt::KeyboardModifiers mods) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    // sendEvent delivers before it returns and takes no ownership, so events on the stack will do.
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}

std::string BinPath(const std::string& name) { return std::string(KESTRO2_BIN_DIR) + "/" + name; }

}  // namespace k2guitest
