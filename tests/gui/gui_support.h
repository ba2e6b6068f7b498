// Support for the window tests: a temporary program directory, a clean
// settings store, and a driver that answers modal boxes and dialogs as they
// appear (real widgets under the offscreen platform).
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace k2guitest {

// A fresh program directory ($KESTRO2_HOME) for one test; removed afterwards.
class TempAppDir {
public:
    TempAppDir();
    ~TempAppDir();
    const std::filesystem::path& path() const { return dir_; }
    std::string str() const { return dir_.string() + "/"; }
    // Writes bytes to a file of the directory (sub-folders created).
    void Write(const std::string& name, const std::string& bytes) const;
    // Copies a file of the build's bin folder (data files) into the directory.
    void CopyFromBin(const std::string& name) const;
    bool Exists(const std::string& name) const;
    std::string Read(const std::string& name) const;

private:
    std::filesystem::path dir_;
};

// The settings store of the application, cleared.
void ClearStore();
QSettings& Store();
// A value of the store as stored text ("" when missing).
QString Stored(const QString& key);
void SetStored(const QString& key, const QString& value);
bool HasStored(const QString& key);
// The usual start: the language chosen (Japanese or English), nothing else.
void PrepareStore(bool english);

// What a modal window showed.
struct SeenModal {
    QString className;
    QString objectName;
    QString title;
    QString text;         // message boxes only
    QString informative;  // message boxes only: the text under the text
};

// Answers modal windows in the order they appear. Each queued action gets
// the modal widget; a modal that arrives with no action queued is recorded
// and closed (message boxes with OK, dialogs rejected).
class ModalDriver : public QObject {
public:
    using Action = std::function<void(QWidget*)>;
    ModalDriver();
    ~ModalDriver() override;
    void Then(Action action) { actions_.push_back(std::move(action)); }
    std::vector<SeenModal> seen;
    bool AllUsed() const { return actions_.empty(); }
    // Texts of the message boxes seen.
    std::vector<QString> BoxTexts() const;

private:
    void Poll();
    QTimer timer_;
    std::deque<Action> actions_;
    bool busy_ = false;
};

// Actions.
void PressOk(QWidget* modal);  // message box OK / dialog accept
void PressCancel(QWidget* modal);
void ChooseFile(QWidget* modal, const QString& path);  // a QFileDialog

// A chain of round trips through the event loop, each sent only once the
// previous one was answered, as a screen reader reads a window's tree. onEnd
// runs as the last answer is handled.
class RoundTripChain {
public:
    enum class Source {
        QueuedCalls,    // each answer a call queued on this thread
        EchoingThread,  // each answer a byte that another thread echoes on a socket
    };
    RoundTripChain(Source source, int length, std::function<void()> onEnd);
    ~RoundTripChain();
    void Start() { Send(); }
    int answered() const { return answered_; }

private:
    void Send();
    void Answered();

    Source source_;
    int length_;
    std::function<void()> onEnd_;
    int answered_ = 0;
    int near_ = -1, far_ = -1;
    std::thread echo_;
    std::unique_ptr<QSocketNotifier> answers_;
    QObject calls_;  // queued calls still waiting are dropped with the chain
};

// Spins the event loop until pred holds or timeoutMs pass; returns pred().
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs);
void ProcessEvents(int ms = 0);

// A CPU information file's text (Shift-JIS bytes where non-ASCII).
std::string KsiText(int cpuType, const std::string& name, const std::string& program,
                    const std::vector<std::pair<int, std::string>>& bauds, int blockSize = 128,
                    const std::string& romLast = "7FFF");

// Sends a key press (and release) with the given character to a widget.
void TypeKey(QWidget* w, int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier);

std::string BinPath(const std::string& name);

}  // namespace k2guitest
