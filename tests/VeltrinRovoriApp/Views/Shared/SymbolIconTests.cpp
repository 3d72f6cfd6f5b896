#include <gtest/gtest.h>

#include <QAccessible>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "../../Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/Views/Shared/BusySpinner.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {
namespace {

// Lower-case dotted words in the application's sources that are not symbols: command words,
// settings keys, object names, description cases and short texts.
const std::set<std::string>& wordsThatAreNotSymbols() {
    static const std::set<std::string> words{
        "activo",   "back",      "bordered",  "busy",      "cameras",   "cancel",     "cancelled",
        "capture",  "control",   "feedback.pop.enabled",   "file",      "gui",        "injector",
        "lease",    "localhost", "locked", "metrics",   "monospace", "neutro",    "o",          "org.gnome.desktop.interface",
        "oversized", "plain",    "reposo",    "run",       "setup",     "truncated",  "unknown",
        "veltrin.main", "vtinvite", "computer",
    };
    return words;
}

// Whether `word` is shaped like a symbol identifier: lower-case words of letters and digits,
// joined by dots, starting with a letter.
bool symbolShaped(const std::string& word) {
    if (word.empty() || word.front() < 'a' || word.front() > 'z' || word.back() == '.') return false;
    char previous = '.';
    for (const char c : word) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && !(c == '.' && previous != '.')) return false;
        previous = c;
    }
    return true;
}

// Every string literal shaped like a symbol identifier in the application's sources.
std::set<std::string> symbolsUsedByTheApplication() {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VELTRIN_APP_SOURCE_DIR)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        std::ifstream file(entry.path());
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        for (std::size_t open = text.find('"'); open != std::string::npos;) {
            const std::size_t close = text.find('"', open + 1);
            if (close == std::string::npos) break;
            const std::string word = text.substr(open + 1, close - open - 1);
            if (symbolShaped(word) && !wordsThatAreNotSymbols().contains(word)) found.insert(word);
            open = text.find('"', close + 1);
        }
    }
    return found;
}

TEST(SymbolIcons, EverySymbolTheApplicationUsesHasAnIconInTheAdwaitaTheme) {
    test_support::viewApplication();
    const QString previousTheme = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    const std::set<std::string> symbols = symbolsUsedByTheApplication();
    // The scan finds the symbols the views show, not only a handful.
    EXPECT_TRUE(symbols.contains("exclamationmark.triangle.fill"));
    EXPECT_TRUE(symbols.contains("gearshape"));
    EXPECT_GT(symbols.size(), 50U);
    for (const std::string& symbol : symbols) {
        const std::string_view icon = symbolIconName(symbol);
        EXPECT_NE(icon, "image-missing") << "symbol \"" << symbol << "\" has no icon (or add it to the words that are not symbols)";
        const QString name = QString::fromUtf8(icon.data(), static_cast<qsizetype>(icon.size()));
        EXPECT_TRUE(QIcon::hasThemeIcon(name)) << symbol << " → " << icon << " is not in the Adwaita theme";
        EXPECT_FALSE(symbolIcon(symbol).pixmap(16, 16).isNull()) << symbol << " → " << icon << " draws nothing";
    }
    QIcon::setThemeName(previousTheme);
}

// The busy indicator is a ring: its corners and centre show what is behind it, unlike a
// filled bar.
void expectRing(QWidget* indicator) {
    indicator->show();
    const QImage image = indicator->grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QColor behind = indicator->palette().color(QPalette::Window);
    const int last = image.width() - 1;
    for (const QPoint corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last),
                                QPoint(last / 2, last / 2)}) {
        const QColor seen = image.pixelColor(corner);
        EXPECT_TRUE(seen.alpha() == 0 || seen.rgb() == behind.rgb())
            << "painted at " << corner.x() << "," << corner.y();
    }
}

TEST(BusySpinner, TurnsWhileShownAndReadsAsAProgressIndicator) {
    test_support::viewApplication();
    QWidget window;
    window.resize(100, 100);
    auto* spinner = new BusySpinner(&window);
    spinner->setAccessibleName(QStringLiteral("Procesando"));
    EXPECT_FALSE(spinner->isTurning());
    window.show();
    EXPECT_TRUE(spinner->isTurning());
    expectRing(spinner);
    spinner->hide();
    EXPECT_FALSE(spinner->isTurning());

    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(spinner);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::ProgressBar);
    EXPECT_EQ(element->text(QAccessible::Name), "Procesando");
}

TEST(BusySpinner, AStatusRowLoadingShowsARingNotABar) {
    test_support::viewApplication();
    QWidget window;
    StatusRowWidget row(&window);
    row.update({"Cámara", "Buscando", std::nullopt, "camera", true});
    window.show();
    EXPECT_EQ(qobject_cast<QProgressBar*>(row.spinner()), nullptr);
    expectRing(row.spinner());
}

}  // namespace
}  // namespace veltrin
