#pragma once

#include <memory>

#include "VeltrinRovoriApp/PairingAirDropSession.hpp"

namespace veltrin {

// Handing the invitation on here means saving it: each session opens a non-modal save
// dialog ("*.vtinvite", proposing the staged file's name). Accepted: the staged bytes are
// written to the chosen path as a private file (`success`, or `failure` when that fails);
// closed: `cancelled`. Dropping the session closes the dialog. Without a QApplication (no
// widgets) there is no session. Use on the GUI thread.
class SystemPairingAirDropSessionFactory final : public PairingAirDropSessionCreating {
public:
    std::unique_ptr<PairingAirDropSession> makeAirDropSession() override;
};

}  // namespace veltrin
