// The clipboard and the save dialog on the tests' private X server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

#include <fstream>
#include <iterator>
#include <thread>

#include <sys/stat.h>

#include "Support/AppTestSupport.hpp"
#include "Toolkit/Bytes.hpp"
#include "Support/DesktopApplication.hpp"
#include "VeltrinRovoriApp/ClipboardSecretCleaner.hpp"
#include "VeltrinRovoriApp/PrivateFileWriter.hpp"
#include "VeltrinRovoriApp/SystemPairingAirDropSessionFactory.hpp"
#include "VeltrinRovoriApp/SystemSecretPasteboard.hpp"

// Xlib last: its macros (None, Bool…) break Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace veltrin {
namespace {

using test_support::processEventsUntil;

TEST(SystemPairingAirDropSessionFactory, NoSessionWithoutAnApplication) {
    if (QCoreApplication::instance() != nullptr) GTEST_SKIP() << "the process already has an application";
    EXPECT_EQ(SystemPairingAirDropSessionFactory().makeAirDropSession(), nullptr);
}

QFileDialog* openDialog() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog != nullptr && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

TEST(SystemPairingAirDropSessionFactory, SaveDialogOutcomes) {
    VELTRIN_REQUIRE_DESKTOP(test_support::desktopApplication());
    test_support::TemporaryFolder folder;
    const Bytes secret{'{', '"', 's', '"', '}'};
    const auto staged = folder.path / "0b5d.vtinvite";
    ASSERT_EQ(writePrivateFile(staged.string(), secret), 0);

    SystemPairingAirDropSessionFactory factory;
    std::optional<PairingAirDropCompletion> outcome;
    auto session = factory.makeAirDropSession();
    ASSERT_NE(session, nullptr);
    session->startSharing(staged.string(), [&](PairingAirDropCompletion c) { outcome = c; });
    ASSERT_TRUE(processEventsUntil([] { return openDialog() != nullptr; }));
    // The desktop's dialog where there is one, in the home folder, with a name a person reads.
    EXPECT_FALSE(openDialog()->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(openDialog()->directory().absolutePath(), QDir(QDir::homePath()).absolutePath());
    ASSERT_EQ(openDialog()->selectedFiles().size(), 1);
    EXPECT_EQ(QFileInfo(openDialog()->selectedFiles().front()).fileName(), "invitacion-veltrin.vtinvite");
    if (auto* name = openDialog()->findChild<QLineEdit*>("fileNameEdit")) {
        EXPECT_EQ(name->completer(), nullptr);
    }
    const auto chosen = folder.path / "saved.vtinvite";
    openDialog()->selectFile(QString::fromStdString(chosen.string()));
    static_cast<QDialog*>(openDialog())->accept();  // as the dialog's Save button does
    ASSERT_TRUE(processEventsUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, PairingAirDropCompletion::success);
    struct stat info {};
    ASSERT_EQ(::lstat(chosen.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    std::ifstream in(chosen, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), secret);
    session.reset();

    // Closed: cancelled.
    outcome.reset();
    session = factory.makeAirDropSession();
    session->startSharing(staged.string(), [&](PairingAirDropCompletion c) { outcome = c; });
    ASSERT_TRUE(processEventsUntil([] { return openDialog() != nullptr; }));
    openDialog()->reject();
    ASSERT_TRUE(processEventsUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, PairingAirDropCompletion::cancelled);
    session.reset();
    ASSERT_TRUE(processEventsUntil([] { return openDialog() == nullptr; }));

    // Dropped (time-out, cancellation): the dialog closes and nothing is reported.
    outcome.reset();
    session = factory.makeAirDropSession();
    session->startSharing(staged.string(), [&](PairingAirDropCompletion c) { outcome = c; });
    ASSERT_TRUE(processEventsUntil([] { return openDialog() != nullptr; }));
    session.reset();
    EXPECT_TRUE(processEventsUntil([] { return openDialog() == nullptr; }));
    EXPECT_FALSE(outcome.has_value());
}

struct ClipboardRig {
    ManualRuntimeScheduler main;
    std::shared_ptr<SystemSecretPasteboard> pasteboard = std::make_shared<SystemSecretPasteboard>();
    std::shared_ptr<ClipboardSecretCleaner> cleaner =
        ClipboardSecretCleaner::make(pasteboard, std::make_shared<TimerClipboardCleanupScheduler>(main));
};

TEST(SystemSecretPasteboard, CleanUpOnTheDesktopClipboard) {
    VELTRIN_REQUIRE_DESKTOP(test_support::desktopApplication());
    ClipboardRig rig;
    ASSERT_TRUE(rig.cleaner->copy("VT2-one"));
    EXPECT_EQ(rig.pasteboard->currentString(), "VT2-one");
    rig.main.advance(30000);
    ASSERT_TRUE(rig.cleaner->copy("VT2-two"));
    rig.main.advance(30000);  // the first copy's minute: nothing
    EXPECT_EQ(rig.pasteboard->currentString(), "VT2-two");
    rig.main.advance(30000);
    EXPECT_EQ(rig.pasteboard->currentString(), std::nullopt);
}

TEST(SystemSecretPasteboard, AnotherClientsCopyIsLeftAlone) {
    VELTRIN_REQUIRE_DESKTOP(test_support::desktopApplication());
    ClipboardRig rig;
    ASSERT_TRUE(rig.cleaner->copy("VT2-secret"));
    const auto counted = rig.pasteboard->changeCount();

    // Another X client takes the clipboard, at least one server millisecond later: Qt
    // ignores a loss of ownership stamped with the very time it took the clipboard.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Display* other = XOpenDisplay(testing_x11::XvfbServer::shared().displayName()->c_str());
    ASSERT_NE(other, nullptr);
    const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(other, "CLIPBOARD", False);
    XSetSelectionOwner(other, clipboard, window, CurrentTime);
    XSync(other, False);
    ASSERT_TRUE(processEventsUntil([&] { return rig.pasteboard->changeCount() != counted; }));

    rig.main.advance(60000);
    EXPECT_EQ(XGetSelectionOwner(other, clipboard), window);
    XCloseDisplay(other);
}

}  // namespace
}  // namespace veltrin
