;;; Documents: which one is current, families of files, saving through a
;;; background task that reports back, and the edits of the Edit menu with
;;; the history their undo and redo entries name.

(use-modules (srfi srfi-1))

;; The module the scripts live in: the program calls them from wherever its
;; current module happens to be, and other parts of the scripts are looked
;; up here.
(define windows-module (current-module))
(define (windows-defined? name) (module-defined? windows-module name))

;; The number of the document whose window was in front last; 0 when none.
;; A window losing the focus (to a dialog, say) leaves it: the menus and keys
;; of that window still mean its document.
(define current-document-number 0)

(define (current-document-changed number)
  (when (> number 0)
    (set! current-document-number number)
    (refresh-status-bar number)))

(define (has-current-document?)
  (> current-document-number 0))

;; Tells the user about a failure, in the document's window when it has one.
(define (notify-user number title message)
  (when (windows-defined? 'log-message)
    (log-message (string-append title ": " message) "scm/documents.scm" 0 #:error))
  (let ((owner (if (and (integer? number) (> number 0)) (document-window number) (new-window))))
    (show-alert owner '("OK") (list (lambda () #f)) title message)))

;; A file that opened with damage: what could be decoded is there, and the
;; user is told in the window of the document showing it.
(define (notify-file-damaged path text)
  (let ((shown (filter (lambda (number) (equal? (document-file number) path)) (documents))))
    (show-alert (if (pair? shown) (document-window (car shown)) (new-window))
                '("OK") (list (lambda () #f)) "Damaged File"
                (string-append (basename path) ": " text ".") 'warning)))

;; ---------------------------------------------------------------- families

;; Files are opened one by one: a family is only made when several files
;; were chosen together (ask-multi-file-behavior).
(define (complete-family path) #f)

(define (load-files-effect paths)
  (map (lambda (path) (load-file-effect path)) paths))

;; Each file's channels side by side; the family has as many channels as
;; its files together, at the first file's frame rate (the others converted
;; to it as Insert File converts, or they would play at the wrong speed).
(define (load-merge-files number paths)
  (let ((loaded (load-files-effect paths)))
    (and (pair? loaded)
         (let* ((rate (sound-effect-frame-rate (car loaded)))
                (nodes (map (lambda (node) (conformed-to-shape rate (sound-effect-channel-count node) node))
                            loaded)))
           (apply-edit number "Merge Channels"
                       (combine-effect
                        nodes
                        (append-map
                         (lambda (node index)
                           (map (lambda (channel)
                                  (list (list (cons 'dep-num index) (cons 'dep-chan channel)
                                              (cons 'dep-pos 0) (cons 'dest-pos 0)
                                              (cons 'duration (sound-effect-frame-count node channel)))))
                                (iota (sound-effect-channel-count node))))
                         nodes (iota (length nodes)))))
           (rate-checked rate loaded)))))

(define (rate-checked rate nodes)
  (unless (every (lambda (node) (= rate (sound-effect-frame-rate node))) nodes)
    (log-message "Files of other sample rates were converted to the first file's rate"
                 "scm/documents.scm" 0 #:info))
  #t)

;; The files one after another, as Insert File would put each at the end:
;; at the first file's frame rate and with as many channels as the file
;; with the most, the others converted to that (conformed-to-shape).
(define (append-files number paths mark?)
  (let ((loaded (load-files-effect paths)))
    (and (pair? loaded)
         (let* ((rate (sound-effect-frame-rate (car loaded)))
                (channels (apply max (map sound-effect-channel-count loaded)))
                (nodes (map (lambda (node) (conformed-to-shape rate channels node)) loaded))
                (starts (let loop ((nodes nodes) (at 0) (acc '()))
                          (if (null? nodes)
                              (reverse acc)
                              (loop (cdr nodes) (+ at (sound-effect-max-frame-count (car nodes)))
                                    (cons at acc)))))
                (total (+ (last starts) (sound-effect-max-frame-count (last nodes))))
                (pieces
                 (map (lambda (channel)
                        (filter-map
                         (lambda (node index start)
                           (let ((frames (sound-effect-frame-count node channel)))
                             (and (> frames 0)
                                  (list (cons 'dep-num index) (cons 'dep-chan channel) (cons 'dep-pos 0)
                                        (cons 'dest-pos start) (cons 'duration frames)))))
                         nodes (iota (length nodes)) starts))
                      (iota channels)))
                (joined (combine-effect nodes pieces (make-list channels total)))
                (marked (if mark?
                            (sound-effect-add-markers
                             joined
                             (map (lambda (path start)
                                    (list start (basename path)))
                                  paths starts))
                            joined)))
           (apply-edit number (if mark? "Append with Markers" "Append") marked)
           (unless (every (lambda (node) (and (= rate (sound-effect-frame-rate node))
                                              (= channels (sound-effect-channel-count node))))
                          loaded)
             (log-message (format #f "Files of other rates or channel counts were converted to ~a Hz and ~a channels"
                                  (inexact->exact (round rate)) channels)
                          "scm/documents.scm" 0 #:info))
           #t))))

(define (load-append-files number paths) (append-files number paths #f))
(define (load-append-files-mark number paths) (append-files number paths #t))

;; ---------------------------------------------------------------- saving

;; Per-format settings the user chose (format name . settings list), kept
;; with the preferences.
(define-pref-default 'format-settings '())

(define (stored-format-settings name)
  (let ((entry (assoc name (or (get-pref 'format-settings) '()))))
    (and entry (cdr entry))))

(define (store-format-settings! name settings)
  (set-pref 'format-settings
            (cons (cons name settings)
                  (remove (lambda (entry) (equal? (car entry) name))
                          (or (get-pref 'format-settings) '())))))

;; The format table's names and the file type each writes. Formats with
;; samples keep the document's sample size unless the user chose one, and
;; float samples stay float where the format holds them: 32-bit integers
;; would clip every sample beyond full scale.
(define save-format-types
  '(("WAV" wave #t) ("AIFF" aiff #t) ("FLAC" flac #t) ("MP3" mp3 #f)
    ("Ogg Vorbis" ogg #f) ("Opus" opus #f) ("WavPack" wavpack #t) ("CAF" caf #t) ("M4A" m4a #f) ("AIFF-C" aifc #t)))

(define (default-format-settings name node)
  (let ((row (assoc name save-format-types)))
    (and row
         (let* ((type (cadr row))
                (depth (min (if node (sound-effect-original-sample-size node) 16)
                            (if (eq? type 'flac) 24 32))))
           (case type
             ((mp3) '(mp3 (bitrate . 192)))
             ((ogg) '(ogg (codec . vorbis) (vbr . #t) (vbr-quality . 5)))
             ((opus) '(opus (bitrate . 128)))
             ((m4a) '(m4a (codec . aac)))
             (else
              (let ((bits (list type (cons 'bit-depth (if (> depth 0) depth 16)))))
                (if (and node (>= depth 32) (memq type '(wave aiff aifc caf wavpack))
                         (sound-effect-original-floating-point node))
                    (append bits '((floating-point . #t)))
                    bits))))))))

;; What the saving task writes for the format name, or #f for an unknown one.
(define (format-settings-for name node)
  (or (stored-format-settings name)
      (default-format-settings name node)
      (movie-format-settings name)))

;; The running saving tasks by document: held so that a task is not
;; collected before it reports.
(define saving-tasks (make-hash-table))

(define (do-save-document number path format-name export?)
  (when export?
    (remember-export-format! format-name))
  (let ((settings (format-settings-for format-name (current-effect number))))
    (if (not settings)
        (begin
          (document-was-not-saved number)
          (notify-user number "The file couldn't be saved" (string-append "Unknown format: " format-name)))
        ;; A task that cannot start ends the save here, said as any failure.
        (catch #t
          (lambda ()
            (unless export?
              (hashv-set! pending-saved-nodes number (current-effect number)))
            (hashv-set! saving-tasks number
                        (start-saving-task number (current-effect number) path
                                           (lambda (outcome) (saving-task-report number path export? outcome))
                                           settings)))
          (lambda (key . args)
            (document-was-not-saved number)
            (notify-user number "The file couldn't be saved" (error-text key args)))))))

;; Logged, so that a user's log shows what was written where.
(define (start-saving-task number node path observer settings)
  (log-message (format #f "Saving ~a frames of ~a channels to ~a as ~s"
                       (sound-effect-max-frame-count node) (sound-effect-channel-count node) path settings)
               "scm/documents.scm" 0 #:info)
  (sound-effect-start-saving-task node path observer (writer-format-settings settings) number))

;; The task calls with a fraction while it writes, #f when done and a
;; message when it failed.
(define (saving-task-report number path export? outcome)
  (cond ((real? outcome) (note-progress! number 'export (if export? "Exporting" "Saving") outcome))
        ((not outcome)
         (hashv-remove! saving-tasks number)
         (end-progress! number 'export)
         ;; The file now holds the sound the save started with.
         (unless export?
           (let ((node (hashv-ref pending-saved-nodes number)))
             (when node (hashv-set! saved-nodes number node)))
           (hashv-remove! pending-saved-nodes number))
         (document-was-saved number path export?))
        (else
         (hashv-remove! saving-tasks number)
         (end-progress! number 'export)
         (unless export?
           (hashv-remove! pending-saved-nodes number))
         (document-was-not-saved number)
         (let ((text (if (string? outcome) (string-trim-both outcome) "")))
           (notify-user number "The file couldn't be saved"
                        (if (string-null? text) "The saving task failed." text))))))

(define (document-was-saved-notification number)
  (refresh-status-bar number))

(define (revert-document number)
  (forget-history number))

(define (document-reverted number)
  (forget-history number)
  (when (hashv-ref first-nodes number)
    (document-began number)))

(define (document-closed number)
  (forget-history number)
  (forget-document-nodes number)
  (hashv-remove! saving-tasks number)
  (forget-status-bar number)
  (when (= number current-document-number)
    (set! current-document-number 0)))

;; ---------------------------------------------------------------- history

;; (done . undone): the names of the edits made through apply-edit, the
;; latest first.
(define edit-history (make-hash-table))

(define (history number) (hashv-ref edit-history number '(() . ())))
(define (forget-history number) (hashv-remove! edit-history number))

;; The number the history keeps a document under: the menus act on 0, which
;; the program takes as the document in front.
(define (edited-document number)
  (if (and (eqv? number 0) (> current-document-number 0)) current-document-number number))

;; The one place that records a change to a document: its window shows it
;; modified, so that Save writes it and Close and Quit ask, and undo names
;; the step. The engine already holds the change (apply-edit gave it, a
;; recording started, or a handle of the latest edit was dragged). A step
;; adjusted in place is still the one step undo takes back, under its name.
(define* (note-edit number label #:optional adjusted?)
  (mark-document-dirty number #t)
  (unless adjusted?
    (let ((h (history number)))
      (hashv-set! edit-history number (cons (cons label (car h)) '()))))
  (refresh-status-bar number))

;; Makes node the document's sound as one undoable step named label, and
;; selects what the edit gives (when given).
(define* (apply-edit number label node #:optional selection)
  (let ((number (edited-document number)))
    (add-effect number node)
    (when selection
      (set-selection number selection))
    (note-edit number label)))

;; Records into the document at the cursor, with no limit. The engine puts
;; the recording in as one node, so one undo takes it back whole.
(define (start-document-recording number)
  (let ((number (edited-document number)))
    (start-recording number (current-effect number) 0.0 0 #t #f)
    (note-edit number "Record")))

;; One engine step back (undo) or forward (redo); the step's name moves
;; from one list of the history to the other. A step that was never named
;; here (one the document had before this run, or a script's add-effect)
;; moves as "", so that Redo knows it can bring it back.
;; A step with nothing to undo or redo leaves the sound, and so the
;; document's modified mark, as they were.
(define (step-document number engine-step undoing?)
  (let ((before (current-effect number)))
    (engine-step number)
    (unless (sound-effect-same-effect before (current-effect number))
      (mark-document-dirty number #t)
      (let* ((h (history number))
             (from (if undoing? (car h) (cdr h)))
             (to (if undoing? (cdr h) (car h)))
             (name (if (pair? from) (car from) ""))
             (rest (if (pair? from) (cdr from) '())))
        (hashv-set! edit-history number
                    (if undoing?
                        (cons rest (cons name to))
                        (cons (cons name to) rest))))))
  (refresh-status-bar number))

(define (undo-document number) (step-document number undo #t))
(define (redo-document number) (step-document number redo #f))

(define (undo-names number) (car (history number)))
(define (redo-names number) (cdr (history number)))

;; What the engine's stack holds, as far as the scripts can tell: the node
;; the document's stack began with and the node its file holds. An edit that
;; came through no script (one a journal restored after a crash) has no name
;; in the history, so the nodes decide as well as the names. Each edit's
;; node depends first on the sound it changed: a restored document's nodes
;; lead back, through their first dependencies, to the file's node, which
;; depends on nothing.
(define first-nodes (make-hash-table))
(define saved-nodes (make-hash-table))
(define pending-saved-nodes (make-hash-table))

(define (root-node node)
  (let walk ((node node) (depth 0))
    (if (or (>= depth 256) (zero? (sound-effect-count-dependencies node)))
        node
        (walk (sound-effect-dependency node 0) (+ depth 1)))))

(define (document-began number)
  (catch #t
    (lambda ()
      (let ((node (root-node (current-effect number))))
        (hashv-set! first-nodes number node)
        (hashv-set! saved-nodes number node)))
    (lambda args #f)))

(define (forget-document-nodes number)
  (hashv-remove! first-nodes number)
  (hashv-remove! saved-nodes number)
  (hashv-remove! pending-saved-nodes number))

(define (current-is? number table)
  (let ((node (hashv-ref table number)))
    (and node (sound-effect-same-effect (current-effect number) node))))

;; Undo acts when a step was recorded, or when the sound is no longer the
;; one the document began with (a step the journal restored, or one a
;; script added to the engine directly).
(define (can-undo? number)
  (or (pair? (undo-names number))
      (catch #t
        (lambda () (and (hashv-ref first-nodes number) (not (current-is? number first-nodes))))
        (lambda args #f))))

(define (can-redo? number)
  (pair? (redo-names number)))

;; Revert acts on a document read from a file whose sound is no longer the
;; one that file holds.
(define (can-revert? number)
  (and (string? (document-file number))
       (catch #t (lambda () (not (current-is? number saved-nodes))) (lambda args #f))))

;; ---------------------------------------------------------------- edits

;; The clipboard: a node, or #f while nothing was copied.
(define clipboard-node #f)

(define (selection-of number)
  (current-selection number))

(define (has-selection? number)
  (and (> number 0)
       (not (selection-selection-empty (selection-of number)))))

;; The selection's start (its first selected frame of any channel).
(define (selection-start sel) (selection-selection-pos sel))

(define (copy-selection number)
  (when (has-selection? number)
    (set! clipboard-node (extract-effect (current-effect number) (selection-of number)))))

(define (delete-selected-range number label)
  (when (has-selection? number)
    (let* ((node (current-effect number))
           (sel (selection-of number))
           (start (selection-start sel))
           (rest (selection-remove-selection (sound-effect-whole-selection node) sel)))
      (log-message (format #f "~a: ~s of ~a frames" label (selection-serialize sel) (sound-effect-max-frame-count node))
                   "scm/documents.scm" 0 #:info)
      (apply-edit number label (extract-effect node rest) (new-selection))
      (set-cursor-position number start))))

(define (cut-selection number)
  (when (has-selection? number)
    (copy-selection number)
    (delete-selected-range number "Cut")))

;; Inserts node at the cursor (replacing the selection) and selects it.
(define (insert-node number label node)
  (let* ((document-node (current-effect number))
         (sel (selection-of number))
         (at (if (selection-selection-empty sel) (cursor-position number) (selection-start sel)))
         (base (if (selection-selection-empty sel)
                   document-node
                   (extract-effect document-node
                                   (selection-remove-selection
                                    (sound-effect-whole-selection document-node) sel))))
         (frames (sound-effect-max-frame-count node)))
    (apply-edit number label (merge-effect base node at)
                (make-simple-selection at (+ at frames) (iota (sound-effect-channel-count base))))))

(define (paste-clipboard number)
  (when (and clipboard-node (> number 0))
    (insert-node number "Paste" clipboard-node)))

(define (select-all number)
  (when (> number 0)
    (set-selection number (sound-effect-whole-selection (current-effect number)))))

;; Home and End: the cursor to the sound's start or end, the selection
;; cleared. With Shift: a selection from the cursor (or from the far side of
;; the selection already made) to there, on the cursor's channels.
(define (document-end-frame number)
  (sound-effect-max-frame-count (current-effect number)))

(define (move-cursor-to-edge number to-end?)
  (when (> number 0)
    (set-selection number (new-selection))
    (set-cursor-position number (if to-end? (document-end-frame number) 0))))

(define (select-to-edge number to-end?)
  (when (> number 0)
    (let* ((sel (selection-of number))
           (anchor (if (has-selection? number)
                       (if to-end?
                           (selection-start sel)
                           (+ (selection-start sel) (selection-selection-span sel)))
                       (cursor-position number)))
           (edge (if to-end? (document-end-frame number) 0))
           (channels (let ((chosen (cursor-channels number)))
                       (if (pair? chosen)
                           chosen
                           (iota (sound-effect-channel-count (current-effect number)))))))
      (unless (= anchor edge)
        (set-selection number (make-simple-selection (min anchor edge) (max anchor edge) channels)))
      (set-cursor-position number edge))))

;; Escape: nothing selected, the cursor where it was.
(define (select-none number)
  (when (> number 0)
    (set-selection number (new-selection))))

(define-pref-default 'silence-seconds 1.0)

(define (insert-silence number)
  (when (> number 0)
    (let* ((node (current-effect number))
           (rate (sound-effect-frame-rate node))
           (frames (inexact->exact (round (* rate (get-pref 'silence-seconds))))))
      (insert-node number "Insert Silence"
                   (silence-effect rate (sound-effect-channel-count node) frames)))))
