;;; The entry script the program loads at start-up. The parts are included,
;;; so that one compiled file holds them all.

(include "handler.scm")
(include "preferences.scm")
(include "settings.scm")
(include "batch.scm")
(include "startup.scm")
(include "launch.scm")
(include "remote.scm")
(include "effect-dialogs.scm")
(include "format-settings.scm")
(include "preferences-dialog.scm")
(include "effects.scm")
(include "speech.scm")
(include "documents.scm")
(include "menus.scm")
(include "panels.scm")
(include "events.scm")
