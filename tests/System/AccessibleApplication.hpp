#pragma once

#include <optional>
#include <string>
#include <utility>

struct sd_bus;

namespace veltrin::testing_system {

// The application of one computer as assistive technology sees it: its widgets over the
// computer's accessibility bus (AT-SPI), found by role and name and pressed through their
// first action, as a screen reader user would. The application must run with Qt's bridge on
// (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1) and the session's accessibility bus launched.
class AccessibleApplication {
public:
    // AT-SPI state numbers the scenario reads.
    enum class State : unsigned { checked = 4, enabled = 8, sensitive = 24, showing = 25 };

    explicit AccessibleApplication(const std::string& sessionBus);
    ~AccessibleApplication();
    AccessibleApplication(const AccessibleApplication&) = delete;
    AccessibleApplication& operator=(const AccessibleApplication&) = delete;

    // Why the accessibility bus cannot be reached, if so.
    const std::optional<std::string>& failure() const { return failure_; }

    // Whether an application is registered on the bus now (a sanitized one on a slow machine
    // takes a while after its start to register).
    bool registered() { return application().has_value(); }

    // The object path of the first widget, depth first, of the application registered first
    // whose role ("check box", "push button") and name are these.
    std::optional<std::string> find(const std::string& role, const std::string& name);
    // The name of the first such widget whose name starts with `prefix`.
    std::optional<std::string> nameStartingWith(const std::string& role, const std::string& prefix);
    bool has(const std::string& path, State state);
    // Performs the widget's first action (press, toggle).
    bool act(const std::string& path);
    // Replaces the text of an editable widget, as typing it would.
    bool setText(const std::string& path, const std::string& text);
    // The showing widgets of the application registered first, one a line, indented by depth:
    // role and name, for a failure message; without one, whether the bus answered.
    std::string describe();

private:
    std::optional<std::string> application();
    // The first widget of the application registered first, depth first, of `role` whose name
    // is `name` (or starts with it when `prefix`): its path and name.
    std::optional<std::pair<std::string, std::string>> search(const std::string& role, const std::string& name,
                                                              bool prefix);
    // Depth first below `path`: the first widget of `role` whose name is `name` (or starts with
    // it when `prefix`), and that name.
    std::optional<std::pair<std::string, std::string>> findBelow(const std::string& owner, const std::string& path,
                                                                 const std::string& role, const std::string& name,
                                                                 bool prefix, int depth);

    void describeBelow(const std::string& path, int depth, std::string& text);

    sd_bus* bus_ = nullptr;
    std::string owner_;  // the application's unique name on the bus
    std::string registryError_;  // why the registry's last list of applications failed, if it did
    std::optional<std::string> failure_;
};

}  // namespace veltrin::testing_system
