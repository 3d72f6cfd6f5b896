#pragma once

#include <memory>
#include <string_view>

#include "VeltrinRovoriApp/PairingAirDropSession.hpp"

namespace veltrin {

// Handing the invitation on here means saving it: each session opens a save dialog, the
// desktop's own where it has one, modal to the main window, in the home folder, proposing
// `proposedFileName` (".vtinvite" files). Accepted: the staged bytes are written to the
// chosen path as a private file (`success`, or `failure` when that fails); closed:
// `cancelled`. Dropping the session closes the dialog. Without a QApplication (no widgets)
// there is no session. Use on the GUI thread.
class SystemPairingAirDropSessionFactory final : public PairingAirDropSessionCreating {
public:
    static constexpr std::string_view proposedFileName = "invitacion-veltrin.vtinvite";

    std::unique_ptr<PairingAirDropSession> makeAirDropSession() override;
};

}  // namespace veltrin
