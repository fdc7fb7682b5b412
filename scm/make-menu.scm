;;; The entry script the program loads at start-up. The parts are included,
;;; so that one compiled file holds them all.

(include "handler.scm")
(include "preferences.scm")
(include "startup.scm")
(include "launch.scm")
(include "documents.scm")
(include "menus.scm")
(include "panels.scm")
(include "events.scm")
