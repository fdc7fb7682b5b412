;;; What the document windows and their engines report: the window's
;;; creation, the status bar, playing and recording, keys, toolbar presses,
;;; and the dispatcher through which the scripts' own controls act.

(use-modules (srfi srfi-1))

;; ---------------------------------------------------------------- times

(define (document-rate number)
  (catch #t
    (lambda () (sound-effect-frame-rate (current-effect number)))
    (lambda args 44100.0)))

;; "m:ss.mmm" (with hours when there are some).
(define (pad number width)
  (let ((text (number->string number)))
    (string-append (make-string (max 0 (- width (string-length text))) #\0) text)))

(define (frames->time-text frames rate)
  (let* ((ms (inexact->exact (round (/ (* 1000 (max frames 0)) (if (> rate 0) rate 44100.0)))))
         (h (quotient ms 3600000))
         (m (quotient (remainder ms 3600000) 60000))
         (s (quotient (remainder ms 60000) 1000))
         (r (remainder ms 1000)))
    (string-append (if (> h 0) (string-append (number->string h) ":" (pad m 2)) (number->string m))
                   ":" (pad s 2) "." (pad r 3))))

;; ---------------------------------------------------------------- status bar

;; The status bar's text field by document number.
(define status-bar-labels (make-hash-table))

(define (create-status-bar number)
  (let* ((bar (status-bar-view))
         (label (add-label bar "" (make-rect 4 2 900 16) #f)))
    (hashv-set! status-bar-labels number label)
    ;; A new label shows nothing yet, whatever an earlier one of this number did.
    (hashv-remove! status-bar-texts number)
    (refresh-status-bar number)))

(define (forget-status-bar number)
  (hashv-remove! status-bar-labels number)
  (hashv-remove! status-bar-texts number)
  (hashv-remove! document-progress number)
  (hashv-remove! progress-shown number)
  (hashv-remove! shown-transport-states number)
  (hashv-remove! shown-history-states number)
  (hashv-remove! looping-documents number))

(define (format-text number)
  (let ((node (current-effect number)))
    (format #f "~a Hz, ~a~a"
            (inexact->exact (round (sound-effect-frame-rate node)))
            (case (sound-effect-channel-count node)
              ((1) "mono") ((2) "stereo")
              (else (format #f "~a channels" (sound-effect-channel-count node))))
            (let ((bits (shown-sample-size node)))
              (if bits (format #f ", ~a-bit" bits) "")))))

(define (selection-text number)
  (let ((sel (current-selection number)) (rate (document-rate number)))
    (if (selection-selection-empty sel)
        "no selection"
        (string-append (frames->time-text (selection-selection-pos sel) rate) " – "
                       (frames->time-text (+ (selection-selection-pos sel) (selection-selection-span sel)) rate)
                       " (" (frames->time-text (selection-selection-span sel) rate) ")"))))

;; The status line: position, selection and format.
(define (position-text number)
  (catch #t
    (lambda ()
      (string-append "Position " (frames->time-text (cursor-position number) (document-rate number))
                     "   Selection " (selection-text number)
                     "   " (format-text number)))
    (lambda args "")))

;; Work under way comes first: it is what a user waits on.
(define (status-text number)
  (let ((progress (progress-text number)) (position (position-text number)))
    (cond ((string-null? progress) position)
          ((string-null? position) progress)
          (else (string-append progress "   " position)))))

;; The text each status bar shows, so that it is set only when it changes
;; (progress reports come many times a second).
(define status-bar-texts (make-hash-table))

(define (status-bar-text number)
  (hashv-ref status-bar-texts number ""))

(define (show-status-text number)
  (let ((label (hashv-ref status-bar-labels number)))
    (when label
      (let ((text (status-text number)))
        (unless (equal? text (hashv-ref status-bar-texts number))
          (hashv-set! status-bar-texts number text)
          (view-set-text label text))))))

;; ---------------------------------------------------------------- progress

;; Work under way for a document, by number: a list of (kind label start
;; fraction), kind being 'export or 'processing, start in seconds.
(define document-progress (make-hash-table))

(define (now-seconds)
  (exact->inexact (/ (get-internal-real-time) internal-time-units-per-second)))

;; When each document's status bar last showed a step of its work, in seconds.
(define progress-shown (make-hash-table))

;; A step of work is told for every block a long sound fills in; a new text
;; in the status bar lays the window out again and has the wave drawn anew,
;; so the text follows a few times a second (an end shows at once).
(define progress-text-interval 0.25)

(define (note-progress! number kind label fraction)
  (let* ((entries (hashv-ref document-progress number '()))
         (entry (assq kind entries))
         (now (now-seconds))
         (start (if entry (caddr entry) now))
         (shown (hashv-ref progress-shown number)))
    (hashv-set! document-progress number
                (cons (list kind label start (max 0.0 (min 1.0 (exact->inexact fraction))))
                      (alist-delete kind entries eq?)))
    (when (or (not entry) (not shown) (>= (- now shown) progress-text-interval))
      (hashv-set! progress-shown number now)
      (show-status-text number))))

(define (end-progress! number kind)
  (let ((entries (hashv-ref document-progress number '())))
    (when (assq kind entries)
      (hashv-set! document-progress number (alist-delete kind entries eq?))
      (show-status-text number))))

;; "1:05:09", "0:21".
(define (seconds->text seconds)
  (let* ((s (inexact->exact (round (max seconds 0))))
         (h (quotient s 3600))
         (m (quotient (remainder s 3600) 60)))
    (string-append (if (> h 0) (string-append (number->string h) ":" (pad m 2)) (number->string m))
                   ":" (pad (remainder s 60) 2))))

;; "Exporting 42%, 0:21 left". Work of less than half a second shows
;; nothing (every small edit is processed); the time left is the time so far
;; scaled by what remains, once there is a percent to go by.
(define (progress-entry-text entry)
  (let ((label (cadr entry))
        (elapsed (- (now-seconds) (caddr entry)))
        (fraction (cadddr entry)))
    (and (>= elapsed 0.5)
         (string-append label " " (number->string (inexact->exact (floor (* 100 fraction)))) "%"
                        (if (>= fraction 0.01)
                            (string-append ", " (seconds->text (* elapsed (/ (- 1 fraction) fraction))) " left")
                            "")))))

(define (progress-text number)
  (let ((entries (hashv-ref document-progress number '())))
    (string-join (filter-map (lambda (kind)
                               (let ((entry (assq kind entries)))
                                 (and entry (progress-entry-text entry))))
                             '(export processing))
                 "   ")))

;; Samples (processed . to process) of the nodes under `node` still being
;; processed: the top of an edit is often a plain node over the one that
;; renders, and what was processed before the edit is no part of its work.
(define (unprocessed-samples node)
  (if (sound-effect-tree-processed node)
      (cons 0 0)
      (let loop ((index 0)
                 (done (sound-effect-samples-processed node))
                 (total (sound-effect-samples-to-process node)))
        (if (< index (sound-effect-count-dependencies node))
            (let ((below (unprocessed-samples (sound-effect-dependency node index))))
              (loop (+ index 1) (+ done (car below)) (+ total (cdr below))))
            (cons done total)))))

;; The processor's progress on the document's sound.
(define (note-processing-progress! number)
  (catch #t
    (lambda ()
      (let ((samples (unprocessed-samples (current-effect number))))
        (if (> (cdr samples) 0)
            (note-progress! number 'processing "Processing" (/ (car samples) (cdr samples)))
            (end-progress! number 'processing))))
    (lambda args #f)))

(define (refresh-status-bar number)
  (show-status-text number)
  (when (and (integer? number) (> number 0) (document-exists? number))
    (catch #t
      (lambda ()
        (let ((rate (document-rate number)) (sel (current-selection number)))
          (set-toolbar-item-text number 'cursor-position (frames->time-text (cursor-position number) rate))
          (set-toolbar-item-text number 'selection-length
                                 (frames->time-text (if (selection-selection-empty sel) 0
                                                        (selection-selection-span sel))
                                                    rate))
          (show-transport-state number (is-playing number))
          (show-history-state number)))
      (lambda args #f))))

;; The toolbar's Undo and Redo are greyed while they would not act, as the
;; Edit menu's are. Every refresh asks, so each button is told only when its
;; state changes.
(define shown-history-states (make-hash-table))

(define (show-history-state number)
  (let ((state (cons (and (can-undo? number) #t) (and (can-redo? number) #t)))
        (before (hashv-ref shown-history-states number)))
    (unless (equal? state before)
      (hashv-set! shown-history-states number state)
      (unless (and before (eq? (car before) (car state)))
        (enable-toolbar-item number 'undo (car state)))
      (unless (and before (eq? (cdr before) (cdr state)))
        (enable-toolbar-item number 'redo (cdr state))))))

(define (document-exists? number)
  (memv number (documents)))

;; ---------------------------------------------------------------- windows

;; Listeners told that a document's window stands: (proc number).
(define window-did-load-hooks '())

(define (window-did-load number)
  (document-began number)
  (apply-player-settings number)
  ;; Refreshes before the window stood reached no toolbar.
  (hashv-remove! shown-history-states number)
  (refresh-status-bar number)
  (for-each (lambda (hook) (hook number)) window-did-load-hooks))

;; The frame was activated, deactivated or asked to close: its frame is
;; kept by the window settings when they are there.
(define (doc-window-frame-changed number)
  (when (windows-defined? 'remember-document-window-frame)
    ((module-ref windows-module 'remember-document-window-frame) number)))

;; ---------------------------------------------------------------- engine

(define (cursor-position-changed number position) (refresh-status-bar number))
(define (selection-changed number dragging) (refresh-status-bar number))
(define (cursor-position-edited number) (refresh-status-bar number))
(define (visible-area-changed number) #t)
(define (update-progress number) (note-processing-progress! number))
(define (started-processing number) (note-processing-progress! number))
(define (finished-processing number)
  (end-progress! number 'processing)
  (refresh-status-bar number))

;; Listeners told of the player's start and stop: (proc number) and
;; (proc number reached-end?).
(define player-started-hooks '())
(define player-stopped-hooks '())

(define (player-started number)
  (for-each (lambda (hook) (hook number)) player-started-hooks))

(define (player-stopped number reached-end)
  (log-message (format #f "player-stopped ~a ~a" number reached-end) "scm/events.scm" 0 #:info)
  (hashv-remove! looping-documents number)
  (for-each (lambda (hook) (hook number reached-end)) player-stopped-hooks)
  (refresh-status-bar number))

(define (report-error number title message)
  (notify-user number title message))

(define (input-channel-silent number silent with-signal)
  (log-message (format #f "Input channel ~a is silent while channel ~a has a signal" (+ silent 1) (+ with-signal 1))
               "scm/events.scm" 0 #:warning))

;; Space plays from the cursor or stops; with Shift it loops.
(define (toggle-playing number loop?)
  (cond ((is-recording number) (stop-recording number))
        ((is-playing number) (stop-playing number))
        (else (start-document-playing number loop?))))

;; The documents playing in a loop, as their players report it whatever
;; started them (a script may call start-playing or set-player-loops itself);
;; the player's stop forgets it. The Loop button and menu item show it, so
;; that a user sees why the sound does not end.
(define looping-documents (make-hash-table))

(define (is-looping number)
  (and (hashv-ref looping-documents number) (is-playing number)))

;; Told as playing starts, before player-started, and when a playing
;; player's looping is turned on or off.
(define (player-looping-changed number looping)
  (if looping
      (hashv-set! looping-documents number #t)
      (hashv-remove! looping-documents number))
  (when (is-playing number)
    (show-transport-state number #t)))

(define (start-document-playing number loop?)
  (start-playing number loop?))

(define (space-pressed number) (toggle-playing number #f))
(define (shift-space-pressed number) (toggle-playing number #t))
(define (suppr-or-backspace-pressed number) (delete-selected-range number "Delete"))
(define (command-suppr-or-backspace-pressed number) (cut-selection number))

(define (stop-document number)
  (if (is-recording number) (stop-recording number) (stop-playing number)))

;; The markers strip changed them: the edit becomes an undoable step.
(define (markers-changed number edition markers)
  (apply-edit number "Markers" (sound-effect-set-markers (current-effect number) markers)))

;; Renames the marker through a small dialog.
(define (edit-marker number others marker)
  (ask-text "Marker" "Name:" (cdr marker)
            (lambda (name)
              (apply-edit number "Rename Marker"
                          (sound-effect-set-markers (current-effect number)
                                                    (cons (cons (car marker) name) others))))))

;; ---------------------------------------------------------------- zoom

(define (zoom-document number factor)
  (let* ((area (visible-area number))
         (total (sound-effect-max-frame-count (current-effect number))))
    (when (pair? area)
      (let* ((span (max 16 (inexact->exact (round (* factor (- (cdr area) (car area)))))))
             (middle (quotient (+ (car area) (cdr area)) 2))
             (start (max 0 (min (- middle (quotient span 2)) (max 0 (- total span))))))
        (set-visible-area number (cons start (min (max total 1) (+ start span))))))))

(define (vertical-zoom-item-pressed number step clicked dragging)
  (cond (clicked (set-vertical-zoom number 1.0))
        ((not (zero? step))
         (set-vertical-zoom number (* (vertical-zoom number) (expt 1.02 step))))))

;; ---------------------------------------------------------------- toolbar

;; Steps of the playback-speed control. The speed chosen is kept and
;; every document plays at it, from the window's start on.
(define speedup-steps '(0.5 0.75 1.0 1.25 1.5 2.0))
(define-pref-default 'player-speedup 1.0)

;; The kept speed when it is one of the steps, else 1.0.
(define (saved-speedup)
  (let ((speed (get-pref 'player-speedup)))
    (or (find (lambda (step) (and (real? speed) (= step speed))) speedup-steps) 1.0)))

(define (build-speedup-menu number refresh)
  `(menu #:name "Speed"
         #:items
         ,(map (lambda (speed)
                 `(item #:name ,(format #f "~a×" speed)
                        #:fun ,(lambda ()
                                 (set-pref 'player-speedup speed)
                                 (for-each (lambda (n)
                                             (set-player-speedup n speed)
                                             (refresh-speedup-toolbar-item n))
                                           (documents)))
                        #:val ,(lambda () (if (= speed (saved-speedup)) '(checked) '()))))
               speedup-steps)))

;; The volume slider runs from silence at the left to full volume at the
;; right, evenly in decibels over its range, so that a step sounds alike
;; anywhere along it. Its position is kept; the volume is one for the whole
;; program, so every window's slider shows it.
(define volume-range-db 48.0)
(define-pref-default 'player-volume 1.0)

(define (saved-volume)
  (let ((position (get-pref 'player-volume)))
    (if (real? position) (max 0.0 (min 1.0 position)) 1.0)))

(define (volume-gain position)
  (if (<= position 0) 0.0 (db->gain (* volume-range-db (- position 1.0)))))

(define (volume-text position)
  (if (<= position 0)
      "-∞ dB"
      (let ((db (inexact->exact (round (* volume-range-db (- position 1.0))))))
        (string-append (if (>= db 0) "+" "") (number->string db) " dB"))))

;; The slider is set to whole thousandths: the value given is truncated.
(define (show-volume number moved?)
  (let ((position (saved-volume)))
    (unless moved?
      (set-toolbar-item-value number 'volume-control (/ (+ (round (* position 1000)) 0.5) 1000)))
    (set-toolbar-item-label number 'volume-control (volume-text position))))

(define (volume-slider-slided number volume)
  (set-pref 'player-volume (max 0.0 (min 1.0 volume)))
  (set-global-player-gain (volume-gain (saved-volume)))
  (for-each (lambda (n) (show-volume n (= n number))) (documents)))

;; A new window plays at the kept speed and volume and shows them (its
;; toolbar's speed pop-up was made showing the kept speed).
(define (apply-player-settings number)
  (set-global-player-gain (volume-gain (saved-volume)))
  (show-volume number #f)
  (set-player-speedup number (saved-speedup))
  (apply-document-settings number))

;; The play button shows Stop while the document plays or records (a press
;; then stops it); the cursor position is marked while recording, and the
;; record button shows a paused recording as one (a press then resumes it).
;; The player reports its start before it runs, so that report sets Stop
;; itself.
(define shown-transport-states (make-hash-table))

(define (show-transport-state number playing?)
  (let* ((recording? (is-recording number))
         (paused? (and recording? (is-recording-paused number)))
         (looping? (and playing? (hashv-ref looping-documents number) #t))
         (state (list (or playing? recording?) recording? paused? looping?)))
    (unless (equal? state (hashv-ref shown-transport-states number))
      ;; The Loop button changes only when looping starts or ends: the
      ;; window starts with it as it should be.
      (let ((before (hashv-ref shown-transport-states number)))
        (unless (eq? looping? (and before (list-ref before 3)))
          (set-toolbar-item-image number 'loop (if looping? "loop-on" "loop"))
          (set-toolbar-item-label number 'loop (if looping? "Stop Looping" "Loop"))))
      (hashv-set! shown-transport-states number state)
      (set-toolbar-item-image number 'play (if (car state) "stop" "play"))
      (set-toolbar-item-label number 'play (if (car state) "Stop" "Play"))
      (set-toolbar-item-image number 'record-red (if paused? "record-paused" "record-red"))
      (set-toolbar-item-label number 'record-red
                              (cond (paused? "Resume Recording") (recording? "Stop Recording") (else "Record")))
      (set-cursor-recording number recording?))))

;; Pauses the document's recording or resumes it: what comes in meanwhile is
;; left out of the recording. Nothing without a recording.
(define (toggle-recording-pause number)
  (when (is-recording number)
    (pause-recording number (not (is-recording-paused number)))
    (refresh-status-bar number)))

(set! player-started-hooks
      (cons (lambda (number) (show-transport-state number #t)) player-started-hooks))

;; Normalize and the fades act at once, with the settings their dialogs
;; last had (their defaults at first), on the selection or the whole sound.
(define (apply-toolbar-effect number id)
  (let ((entry (effect-entry-by-id id)))
    (apply-effect-entry entry (effect-dialog-values entry) number)))

;; A press of a toolbar button; a menu description answered is popped up.
(define (toolbar-item-pressed number item)
  (case item
    ((play) (toggle-playing number #f))
    ((loop) (toggle-playing number #t))
    ((record-red) (cond ((is-recording-paused number) (toggle-recording-pause number))
                        ((is-recording number) (stop-recording number))
                        (else (start-document-recording number))))
    ((normalize fade-in fade-out) (apply-toolbar-effect number item))
    ((rewind) (set-cursor-position number 0))
    ((fast-forward) (set-cursor-position number (sound-effect-max-frame-count (current-effect number))))
    ((zoom-in) (zoom-document number 1/2))
    ((zoom-out) (zoom-document number 2))
    ((undo) (undo-document number))
    ((redo) (redo-document number))
    ((info) (show-document-properties number))
    (else #f))
  #f)

(define (notify-user* number title text)
  (show-alert (document-window number) '("OK") (list (lambda () #f)) title text))

;; The entries of the undo and redo buttons' pop-ups, the latest first, as
;; far back as the steps have names: the n-th entry stays n steps away.
(define (toolbar-undo-redo-items number item)
  (let loop ((names (if (eq? item 'redo) (redo-names number) (undo-names number))))
    (if (and (pair? names) (not (string-null? (car names))))
        (cons (car names) (loop (cdr names)))
        '())))

(define (toolbar-perform-undo-redo number item steps)
  (let loop ((i 0))
    (when (< i steps)
      (if (eq? item 'redo) (redo-document number) (undo-document number))
      (loop (+ i 1)))))

;; ---------------------------------------------------------------- controls

;; The actions of the scripts' controls, by view id.
(define view-actions (make-hash-table))

;; Makes proc (given the view) run whenever the control reports an event.
(define (set-view-action! view proc)
  (hash-set! view-actions (view-get-view-id view) proc))

(define (forget-view-action! view)
  (hash-remove! view-actions (view-get-view-id view)))

(define (dispatch-view-event)
  (let* ((view (current-view))
         (action (hash-ref view-actions (view-get-view-id view))))
    (when action
      (action view))))

;; What the dialogs of the effects hand the events back to when they close.
(define main-dispatcher dispatch-view-event)

(when (windows-defined? 'set-the-function)
  (set-the-function main-dispatcher))

;; A window delegate from (message . thunk) pairs: a message without a
;; handler is answered #t (a window may close, and so on).
(define (make-window-delegate handlers)
  (lambda (message)
    (let ((handler (assq message handlers)))
      (if handler ((cdr handler)) #t))))

;; A modal dialog asking for one line of text; done is given the text when
;; the user confirms, and nothing happens when the dialog is cancelled. The
;; prompt and the field make the first row, Cancel and OK the row below.
(define (ask-text title prompt initial done)
  (let* ((width 340) (height 104)
         (w (create-window title #f #f #t #f #f (make-window-delegate '()) #t))
         (content (window-content-view w))
         (label (add-label content prompt (make-rect 16 20 76 22) #f))
         (field (add-text content initial 'string (make-rect 96 16 228 28)))
         (cancel (add-button content "Cancel" (make-rect 114 58 100 30)))
         (ok (add-button content "OK" (make-rect 224 58 100 30)))
         (answer #f))
    (set-view-action! ok (lambda (v) (set! answer (view-get-value field)) (window-end-modal w)))
    (set-view-action! cancel (lambda (v) (window-end-modal w)))
    (view-set-key-equivalent ok "Return")
    (view-set-key-equivalent cancel "Escape")
    (window-set-content-size w (make-size width height))
    ;; Controls start at their natural size: each gets the one its row gives.
    (size-view label height 16 20 76 22)
    (size-view field height 96 16 228 28)
    (size-view cancel height 114 58 100 30)
    (size-view ok height 224 58 100 30)
    (view-set-focus field)
    (window-run-modal w)
    (forget-view-action! ok)
    (forget-view-action! cancel)
    (window-close-win w)
    (when (string? answer) (done answer))))
