#include "VeltrinRovoriApp/SystemSecretPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>

namespace veltrin {

struct SystemSecretPasteboard::State {
    QClipboard* clipboard = QGuiApplication::clipboard();
    std::int64_t changeCount = 0;
    QMetaObject::Connection changed;
};

SystemSecretPasteboard::SystemSecretPasteboard() : state_(std::make_shared<State>()) {
    state_->changed = QObject::connect(state_->clipboard, &QClipboard::changed,
                                       [state = std::weak_ptr<State>(state_)](QClipboard::Mode mode) {
                                           const auto held = state.lock();
                                           if (!held || mode != QClipboard::Clipboard) return;
                                           // Our own writes were counted when made.
                                           if (!held->clipboard->ownsClipboard()) ++held->changeCount;
                                       });
}

SystemSecretPasteboard::~SystemSecretPasteboard() { QObject::disconnect(state_->changed); }

std::int64_t SystemSecretPasteboard::changeCount() const { return state_->changeCount; }

std::optional<std::string> SystemSecretPasteboard::currentString() const {
    const QMimeData* data = state_->clipboard->mimeData(QClipboard::Clipboard);
    if (data == nullptr || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

void SystemSecretPasteboard::clearContents() {
    state_->clipboard->clear(QClipboard::Clipboard);
    ++state_->changeCount;
}

bool SystemSecretPasteboard::writeString(const std::string& text) {
    state_->clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
    ++state_->changeCount;
    return state_->clipboard->ownsClipboard();
}

}  // namespace veltrin
