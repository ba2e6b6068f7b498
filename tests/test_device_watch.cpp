// The serial devices' watch on a folder of device links, through the system's
// own notifications (inotify), as udev makes and removes /dev/serial/by-id.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "e2e_util.h"
#include "platform/device_watch.h"

namespace {

namespace fs = std::filesystem;

// "+name" for an arrival, "-name" for a departure.
std::vector<std::string> Said(const std::vector<k2::DeviceChange>& changes) {
    std::vector<std::string> said;
    for (const k2::DeviceChange& c : changes) said.push_back((c.arrived ? "+" : "-") + c.name);
    return said;
}

// The changes until `count` came (or a wait of two seconds brought none).
std::vector<std::string> Next(k2::DeviceWatch& watch, size_t count) {
    std::vector<std::string> said;
    while (said.size() < count) {
        const std::vector<std::string> more = Said(watch.Wait(2000));
        if (more.empty()) break;
        said.insert(said.end(), more.begin(), more.end());
    }
    return said;
}

using Changes = std::vector<std::string>;

// The folder and its parent do not exist yet (udev makes them with the first
// adapter): the watch waits for them, then tells of every device link as it
// comes and goes. Only names that lead to a character device count; hidden
// names (udev's links in the making) do not, and a link renamed over one
// there is the same device. The folder removed: every device left.
TEST(DeviceWatch, FollowsTheLinksOfAFolderThatComesLater) {
    k2test::TempDir root;
    const fs::path folder = root.path / "serial" / "by-id";
    std::string why;
    const std::unique_ptr<k2::DeviceWatch> watch = k2::WatchSerialDevices(folder.string(), &why);
    ASSERT_TRUE(watch) << why;
    EXPECT_TRUE(watch->Present().empty());

    fs::create_directory(root.path / "serial");
    fs::create_directory(folder);
    fs::create_symlink("/dev/null", folder / "usb-A");
    EXPECT_EQ(Next(*watch, 1), Changes{"+usb-A"});

    k2test::WriteText((folder / "notes.txt").string(), "no device");
    fs::create_symlink("/nonexistent", folder / "dangling");
    fs::create_symlink("/dev/zero", folder / ".#usb-B1234");
    fs::rename(folder / ".#usb-B1234", folder / "usb-B");
    fs::create_symlink("/dev/zero", folder / ".#usb-A5678");
    fs::rename(folder / ".#usb-A5678", folder / "usb-A");  // udev refreshing usb-A's link
    fs::remove(folder / "usb-A");
    EXPECT_EQ(Next(*watch, 2), (Changes{"+usb-B", "-usb-A"}));
    EXPECT_TRUE(Next(*watch, 1).empty());

    fs::create_symlink("/dev/null", folder / "usb-A");
    EXPECT_EQ(Next(*watch, 1), Changes{"+usb-A"});
    fs::remove_all(root.path / "serial");
    Changes gone = Next(*watch, 2);
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (Changes{"-usb-A", "-usb-B"}));

    // And back: the watch takes the folder up again.
    fs::create_directories(folder);
    fs::create_symlink("/dev/null", folder / "usb-C");
    EXPECT_EQ(Next(*watch, 1), Changes{"+usb-C"});
}

// The devices there at the start are told as arrivals, each with the path a
// port opens; a folder that is a file is refused with the reason.
TEST(DeviceWatch, TellsTheDevicesThereAtTheStartAndRefusesAFile) {
    k2test::TempDir root;
    fs::create_symlink("/dev/null", root.path / "usb-A");
    k2test::WriteText(root.file("file"), "x");
    std::string why;
    const std::unique_ptr<k2::DeviceWatch> watch = k2::WatchSerialDevices(root.path.string() + "/", &why);
    ASSERT_TRUE(watch) << why;
    const std::vector<k2::DeviceChange> present = watch->Present();
    ASSERT_EQ(Said(present), Changes{"+usb-A"});
    EXPECT_EQ(present[0].path, root.file("usb-A"));

    EXPECT_FALSE(k2::WatchSerialDevices(root.file("file"), &why));
    EXPECT_NE(why.find("not a folder"), std::string::npos) << why;
}

}  // namespace
