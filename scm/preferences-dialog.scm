;;; The preferences dialog: one page per subject, each field a preference
;;; the program reads, either through a procedure of its name or through
;;; get-pref. The audio settings the program keeps itself (devices, channel
;;; maps, scrubbing, the level meters) are stored here too and handed to it
;;; at launch and whenever the dialog changes them.
;;;
;;; Fields are those of the settings dialogs (effect-dialogs.scm), with two
;;; kinds of their own:
;;;   labelled  options: a list of (value . label), or a procedure giving one
;;;   channels  no options; device channels counted from 1, for the device
;;;             that the field named by `channels-device-key` selects

(use-modules (srfi srfi-1))

;; The audio settings kept with the preferences. A device is kept by its
;; identifier ("" follows the system's default); a channel map is an
;; association list from device identifier to device channels (from 0), the
;; form set-device-channels takes.
(define-pref-default 'output-device "")
(define-pref-default 'input-device "")
(define-pref-default 'output-device-channels '())
(define-pref-default 'input-device-channels '())
(define-pref-default 'scrubbing-mode 'repeat)
;; Seconds of the level meters' sliding window; 0 measures the whole run.
(define-pref-default 'loudness-window 0.0)
(define-pref-default 'loudness-mode 'unweighted)

(define multi-file-choices
  '((individual . "Open each file in its own window")
    (merge . "Merge their channels into one document")
    (append . "Append them into one document")
    (append-mark . "Append them, with a marker at each file")))

(define (default-type-choices)
  (map (lambda (name) (cons name name))
       (delete-duplicates (map car (if (defined? 'get-format-names-and-extensions)
                                       (get-format-names-and-extensions)
                                       '(("WAV" . "wav")))))))

(define renderer-choices '(("opengl" . "OpenGL") ("gdi" . "Plain bitmaps")))

(define rate-choices
  (map (lambda (rate) (cons (exact->inexact rate) (string-append (number->string rate) " Hz")))
       '(8000 11025 16000 22050 32000 44100 48000 88200 96000 176400 192000)))

(define scrubbing-choices
  '((repeat . "Repeat a grain under the pointer")
    (tape . "Follow the pointer like tape")
    (velocity . "Speed set by the distance dragged")))

(define loudness-window-choices
  '((0.0 . "The whole playback or recording")
    (0.4 . "0.4 s (momentary)")
    (1.0 . "1 s")
    (3.0 . "3 s (short term)")
    (10.0 . "10 s")))

(define loudness-mode-choices '((unweighted . "Unweighted (dB)") (LUFS . "K-weighted (LUFS)")))

;; The devices listed for a direction, as (identifier . name), the system's
;; default first. A device's name is shown with its host's (the identifier's
;; first part) unless it names it already, so that one card reached two ways
;; can be told apart.
(define (device-choices input?)
  (cons (cons "" "System default")
        (if (defined? 'count-audio-devices)
            (filter-map (lambda (index)
                          (let ((device (get-audio-device index)))
                            (and (> (if input?
                                        (audio-device-total-input-channels device)
                                        (audio-device-total-output-channels device))
                                    0)
                                 (audio-device-device-uid device)
                                 (cons (audio-device-device-uid device) (device-choice-label device)))))
                        (iota (count-audio-devices)))
            '())))

(define (device-choice-label device)
  (let* ((uid (audio-device-device-uid device))
         (cut (string-index uid #\/))
         (host (if cut (string-trim-both (substring uid 0 cut)) "")))
    (if (or (string-null? host) (string-contains (audio-device-device-name device) host))
        (audio-device-device-name device)
        (string-append (audio-device-device-name device) " (" host ")"))))

(define (output-device-choices) (device-choices #f))
(define (input-device-choices) (device-choices #t))

;; The pages in order; the first field of the first page has the focus.
(define preference-pages
  `(("General"
     (should-open-last-document "Reopen the last document at launch" boolean #f)
     (should-open-untitled-document "Open an empty document at launch" boolean #t)
     (load-audio-units-out-of-process "Run plug-ins in a separate process" boolean #f)
     (ask-multi-file-behavior-when-alt-pressed "Ask about several dropped files only with Alt held" boolean #f)
     (multi-file-behavior "Several files opened at once" labelled individual ,multi-file-choices)
     (omit-xing-header "Leave the information frame out of MP3 exports" boolean #f))
    ("Playback"
     (play-from-beginning-when-at-end "Play from the beginning when at the end" boolean #t)
     (preserve-playhead-on-selection-change "Keep the playhead when the selection changes" boolean #f)
     (should-play-through "Play the input while recording" boolean #f)
     (detect-glitches "Detect recording glitches" boolean #f)
     (scrubbing-mode "Scrubbing" labelled repeat ,scrubbing-choices)
     (loudness-window "Level meter window" labelled 0.0 ,loudness-window-choices)
     (loudness-mode "Level meter weighting" labelled unweighted ,loudness-mode-choices)
     (player-preserve-pitch "Keep the pitch when the playback speed changes" boolean #t))
    ("Devices"
     (output-device "Output device" labelled "" ,output-device-choices)
     (output-device-channels "Output channels" channels "")
     (input-device "Input device" labelled "" ,input-device-choices)
     (input-device-channels "Input channels" channels "")
     (preferred-buffer-size "Audio buffer (frames)" choice 512 (64 128 256 512 1024 2048 4096))
     (match-sample-rate "Play at the sound's own sample rate" boolean #t))
    ("Display"
     (zoom-centered-on-mouse "Zoom around the mouse pointer" boolean #t)
     (big-cursor-position "Large cursor position in the toolbar" boolean #f)
     (highlight-cursor-when-recording "Highlight the cursor position while recording" boolean #t)
     (seconds-to-show-on-open "Seconds shown when a file opens" number 0.0 0.0 36000.0 "s")
     (preferred-renderer "Drawing (new windows)" labelled "opengl" ,renderer-choices)
     (ruler-font-size "Ruler text size" integer 13 6 48 "px")
     (recording-visible "Recording view span, 0 for all of it" number 0.0 0.0 86400.0 "s"))
    ("New Documents"
     (default-type "File type" labelled "WAV" ,default-type-choices)
     (new-document-channels "Channels" integer 2 1 32)
     (new-document-rate "Sample rate" labelled 44100.0 ,rate-choices)
     (new-document-depth "Bit depth" choice 16 (8 16 24 32))
     (new-document-float "Floating-point samples" boolean #f))))

(define preference-fields (append-map cdr preference-pages))

;; The device field a channel field belongs to.
(define (channels-device-key key)
  (case key
    ((output-device-channels) 'output-device)
    ((input-device-channels) 'input-device)
    (else #f)))

;; A preference is shown when the program reads it: a procedure of its name,
;; or a default the scripts keep for it.
(define (shown-preference-fields)
  (filter (lambda (field) (or (defined? (field-key field)) (known-pref? (field-key field))))
          preference-fields))

(define (labelled-choices field)
  (let ((options (car (field-options field))))
    (if (procedure? options) (options) options)))

(define (same-pref-value? a b)
  (if (and (number? a) (number? b)) (= a b) (equal? a b)))

;; What a field looks like to the settings dialogs' controls: a labelled
;; choice is a choice among its labels, a channel list is text.
(define (pref-dialog-field field)
  (case (field-kind field)
    ((labelled)
     (let* ((choices (labelled-choices field))
            (default (assoc (field-default field) choices same-pref-value?)))
       (list (field-key field) (field-label field) 'choice
             (string->symbol (if default (cdr default) (cdar choices)))
             (map (lambda (choice) (string->symbol (cdr choice))) choices))))
    ((channels) (list (field-key field) (field-label field) 'text ""))
    (else (dialog-field field))))

;; The dialog's value for a preference's value. A value the choices do not
;; offer (a device that is gone) is shown as the first choice.
(define (pref-dialog-value field value)
  (case (field-kind field)
    ((labelled)
     (let* ((choices (labelled-choices field))
            (choice (or (assoc value choices same-pref-value?) (car choices))))
       (string->symbol (cdr choice))))
    (else (dialog-value field value))))

;; The preference's value for the dialog's value.
(define (pref-settings-value field value)
  (case (field-kind field)
    ((labelled)
     (let ((choice (find (lambda (choice) (eq? (string->symbol (cdr choice)) value)) (labelled-choices field))))
       (if choice (car choice) (field-default field))))
    (else (settings-value field value))))

;; ---------------------------------------------------------------- channels

;; The identifier a device preference stands for: the device chosen, or the
;; system default's while it is followed.
(define (device-identifier key uid)
  (cond ((and (string? uid) (not (string-null? uid))) uid)
        ((and (eq? key 'output-device) (defined? 'current-output-device))
         (or (audio-device-device-uid (current-output-device)) ""))
        ((and (eq? key 'input-device) (defined? 'current-input-device))
         (or (audio-device-device-uid (current-input-device)) ""))
        (else "")))

(define (device-channel-count key uid)
  (and (defined? 'count-audio-devices)
       (any (lambda (index)
              (let ((device (get-audio-device index)))
                (and (equal? (audio-device-device-uid device) uid)
                     (if (eq? key 'input-device)
                         (audio-device-total-input-channels device)
                         (audio-device-total-output-channels device)))))
            (iota (count-audio-devices)))))

(define (channel-map-pref key)
  (let ((value (get-pref key)))
    (if (list? value)
        (filter (lambda (entry) (and (pair? entry) (string? (car entry)) (list? (cdr entry))
                                     (every exact-integer? (cdr entry))))
                value)
        '())))

(define (channels->text channels)
  (string-join (map (lambda (channel) (number->string (+ channel 1))) channels) " "))

;; The device channels (from 0) a text names, or a message saying what is
;; wrong with it. Channels are counted from 1 and separated by spaces or
;; commas; no text uses every channel.
(define (text->channels text count)
  (let ((words (filter (lambda (word) (not (string-null? word)))
                       (string-split (string-map (lambda (c) (if (char=? c #\,) #\space c)) text) #\space))))
    (let loop ((words words) (channels '()))
      (if (null? words)
          (reverse channels)
          (let ((n (string->number (car words))))
            (cond ((not (and n (exact-integer? n) (>= n 1)))
                   (format #f "\"~a\" is not a channel number (1, 2, ...)." (car words)))
                  ((and count (> count 0) (> n count))
                   (format #f "The device has ~a channels; there is no channel ~a." count n))
                  (else (loop (cdr words) (cons (- n 1) channels)))))))))

;; The channel map with the device's entry replaced (removed for no channels).
(define (with-device-channels table uid channels)
  (let ((others (remove (lambda (entry) (equal? (car entry) uid)) table)))
    (if (null? channels) others (cons (cons uid channels) others))))

;; ---------------------------------------------------------------- values

(define (preferences->values fields)
  (map (lambda (field)
         (let ((d (pref-dialog-field field))
               (key (field-key field)))
           (cons key
                 (if (eq? (field-kind field) 'channels)
                     (let* ((uid (device-identifier (channels-device-key key)
                                                    (get-pref (channels-device-key key))))
                            (entry (assoc uid (channel-map-pref key))))
                       (if entry (channels->text (cdr entry)) ""))
                     (field-value d (pref-dialog-value field (get-pref key)))))))
       fields))

;; What the dialog's values would store: (key . value) for every field, or a
;; message when a value cannot be taken.
(define (preference-values->prefs fields values)
  (let loop ((fields fields) (prefs '()))
    (if (null? fields)
        (reverse prefs)
        (let* ((field (car fields))
               (key (field-key field))
               (d (pref-dialog-field field))
               (given (field-value d (assq-ref values key))))
          (if (eq? (field-kind field) 'channels)
              (let* ((device-key (channels-device-key key))
                     (chosen (assq-ref prefs device-key))
                     (uid (device-identifier device-key (if chosen chosen (get-pref device-key))))
                     (channels (text->channels given (device-channel-count device-key uid))))
                (if (string? channels)
                    (string-append (field-label field) ": " channels)
                    (loop (cdr fields)
                          (cons (cons key (if (string-null? uid)
                                              (channel-map-pref key)
                                              (with-device-channels (channel-map-pref key) uid channels)))
                                prefs))))
              (loop (cdr fields) (cons (cons key (pref-settings-value field given)) prefs)))))))

;; Writes the dialog's values; a preference whose value did not change is
;; not set, so that it keeps following its default. False when nothing
;; could be taken (a message says why; see preference-values->prefs).
(define (store-preference-values fields values)
  (let ((prefs (preference-values->prefs fields values)))
    (and (list? prefs)
         (begin
           (for-each (lambda (pref)
                       (unless (same-pref-value? (cdr pref) (get-pref (car pref)))
                         (set-pref (car pref) (cdr pref))))
                     prefs)
           #t))))

;; ---------------------------------------------------------------- audio

;; The channel maps last handed to the program (it starts with none).
(define applied-device-channels (cons '() '()))

(define (choose-device key)
  (let* ((input? (eq? key 'input-device))
         (uid (get-pref key))
         (following (if input? (is-following-default-input-device) (is-following-default-output-device))))
    (if (or (not (string? uid)) (string-null? uid))
        (unless following
          (if input? (set-follows-default-input-device) (set-follows-default-output-device)))
        (let ((device (find (lambda (device) (equal? (audio-device-device-uid device) uid))
                            (map get-audio-device (iota (count-audio-devices))))))
          (cond ((not device)
                 (log-script-warning "the chosen ~a device is not connected: ~a" (if input? "input" "output") uid))
                ((and (not following)
                      (equal? uid (audio-device-device-uid (if input? (current-input-device) (current-output-device))))))
                ((not ((if input? set-current-input-device set-current-output-device) device))
                 (log-script-warning "the ~a device could not be opened: ~a" (if input? "input" "output") uid)))))))

;; Hands the audio preferences to the program: at launch, and after the
;; dialog. Devices are only opened when one is chosen or changed, so that a
;; launch with the defaults touches no device. A value the program cannot
;; take (a file edited by hand) is logged and left out: it must not stop
;; the launch.
(define (apply-audio-preferences)
  (let ((scrubbing (get-pref 'scrubbing-mode))
        (seconds (get-pref 'loudness-window))
        (weighting (get-pref 'loudness-mode)))
    (when (and (defined? 'set-scrubbing-mode) (symbol? scrubbing))
      (set-scrubbing-mode scrubbing))
    (when (defined? 'set-loudness-integrator-window-length)
      (set-loudness-integrator-window-length
       (if (and (real? seconds) (finite? seconds) (>= seconds 0)) (exact->inexact seconds) 0.0)))
    (when (and (defined? 'set-loudness-mode) (symbol? weighting))
      (set-loudness-mode weighting)))
  (when (defined? 'count-audio-devices)
    (catch #t
      (lambda ()
        (let ((maps (cons (channel-map-pref 'input-device-channels) (channel-map-pref 'output-device-channels))))
          (unless (equal? maps applied-device-channels)
            (set! applied-device-channels maps)
            (set-device-channels (car maps) (cdr maps))))
        (for-each (lambda (key)
                    (let ((uid (get-pref key)))
                      (when (or (and (string? uid) (not (string-null? uid)))
                                (not (if (eq? key 'input-device)
                                         (is-following-default-input-device)
                                         (is-following-default-output-device))))
                        (choose-device key))))
                  '(output-device input-device)))
      (lambda (key . args)
        (log-script-warning "the audio devices were left as they were: ~a" (error-text key args))))))

;; The preferences reach the file at once, not only when the program quits.
(define (save-preferences-now)
  (when (defined? 'preferences-file)
    (catch #t
      (lambda ()
        (let ((path (preferences-file)))
          (make-folders (dirname path))
          (save-prefs path)))
      (lambda (key . args)
        (log-script-warning "the preferences could not be written: ~a" (error-text key args))))))

;; ---------------------------------------------------------------- the window

;; Fills a page with its fields, one row each from the top: labels first in
;; a column as wide as the widest, then the controls in order (the order
;; Tab follows). Returns the rows as (dialog-field view label).
(define (fill-preference-page page fields values)
  (let* ((ys (iota (length fields) 14 36))
         (labels (map (lambda (field y)
                        (and (not (eq? (field-kind field) 'boolean))
                             (add-label page (field-label-text field) (make-rect 14 (+ y 4) 10 22) #f)))
                      fields ys))
         (label-width (fold (lambda (label widest) (if label (max widest (fitting-width label)) widest)) 0 labels))
         (x (+ 14 label-width 10)))
    (map (lambda (field label y)
           (let* ((d (pref-dialog-field field))
                  (value (cdr (assq (field-key field) values)))
                  (view (case (field-kind d)
                          ((boolean)
                           (let ((box (add-checkbox page (field-label field) (make-rect 14 y 10 26))))
                             (view-set-value box (and value #t))
                             box))
                          ((choice)
                           (let ((box (add-combo-box page (map symbol->string (car (field-options d))) ""
                                                     (make-rect x y 10 28))))
                             (view-set-value box (symbol->string value))
                             box))
                          (else (add-text page (if (string? value) value (number-text value)) 'string
                                          (make-rect x y 10 28))))))
             (unless (eq? (field-kind d) 'boolean)
               (view-set-width-constraint view 300))
             (list d view label)))
         fields labels ys)))

;; ---------------------------------------------------------------- remote control

(define (remote-device-text device)
  (string-append (if (string-null? (cadr device)) "Unnamed device" (cadr device))
                 ", allowed " (strftime "%Y-%m-%d %H:%M" (localtime (inexact->exact (floor (caddr device)))))))

;; The devices allowed to control the program for good, one row each, with
;; a button that forgets the device at once (Cancel does not bring it back:
;; a device taken away must not keep control until OK). Returns the
;; buttons' actions.
(define (fill-remote-page page)
  (let ((devices (remote-allowed-devices)))
    (if (null? devices)
        (begin
          (add-label page "No device is allowed to control Peltrane for good." (make-rect 14 18 10 22) #f)
          '())
        (let* ((ys (iota (length devices) 14 36))
               (labels (map (lambda (device y)
                              (add-label page (remote-device-text device) (make-rect 14 (+ y 4) 10 22) #f))
                            devices ys))
               (widest (fold (lambda (label widest) (max widest (fitting-width label))) 0 labels))
               (x (+ 14 (max widest 200) 12)))
          (map (lambda (device label y)
                 (let ((button (add-button page "Forget" (make-rect x y 90 28))))
                   (view-set-width-constraint button 90)
                   (cons button
                         (lambda ()
                           (remote-forget-device (car device))
                           (view-set-text button "Forgotten")
                           (view-enable-view button #f)))))
               devices labels ys)))))

(define (remote-page-shown?) (defined? 'remote-allowed-devices))

;; Shows the dialog; true when it was closed with OK. The values are stored
;; (and written) at once, and the audio settings handed to the program.
(define (show-preferences-dialog)
  (let* ((shown (shown-preference-fields))
         (pages (filter pair?
                        (map (lambda (page)
                               (let ((fields (filter (lambda (field) (memq field shown)) (cdr page))))
                                 (and (pair? fields) (cons (car page) fields))))
                             preference-pages)))
         (fields (append-map cdr pages))
         (values (preferences->values fields))
         (w (create-window "Preferences" #f #f #t #f #f (lambda (message . rest) #t) #f))
         (content (window-content-view w))
         ;; A window of one view is fitted around it by the layout pass; this
         ;; one is laid out here, so a second, hidden view comes first.
         (spacer (let ((label (add-label content "" (make-rect 0 0 1 1) #f)))
                   (view-show-view label #f)
                   label))
         (book (add-tab content (append (map car pages) (if (remote-page-shown?) '("Remote Control") '()))
                        (make-rect 12 12 -1 -1) #f))
         (rows (append-map (lambda (page index)
                             (fill-preference-page (view-content-view book index) (cdr page) values))
                           pages (iota (length pages))))
         (forget-actions (if (remote-page-shown?)
                             (fill-remote-page (view-content-view book (length pages)))
                             '()))
         ;; Made at no size, the notebook's fitting size is that of its
         ;; largest page with the tabs. Everything keeps the place it was
         ;; made at, counted from the top: only sizes are set afterwards.
         ;; The toolkit's guess of the tabs' height falls short of the theme's.
         (extent (view-fitting-size book))
         (book-width (+ 16 (inexact->exact (ceiling (size-width extent)))))
         (book-height (+ 24 (inexact->exact (ceiling (size-height extent)))))
         (width (+ 12 book-width 12))
         (buttons-y (+ 12 book-height 14))
         (height (+ buttons-y 30 14))
         (cancel (add-button content "Cancel" (make-rect (- width 236) buttons-y 100 30)))
         (ok (add-button content "OK" (make-rect (- width 124) buttons-y 100 30)))
         (result #f)
         (done #f))
    (view-set-width-constraint book book-width)
    (view-set-height-constraint book book-height)
    (for-each (lambda (button)
                (view-set-width-constraint button 100)
                (view-set-height-constraint button 30))
              (list cancel ok))
    (window-set-content-size w (make-size width height))
    (let ((finish (lambda (chosen)
                    (unless done
                      (let ((problem (and chosen
                                          (let ((prefs (preference-values->prefs fields chosen)))
                                            (and (string? prefs) prefs)))))
                        (if problem
                            (show-alert w '("OK") (list (lambda () #f)) "The preferences were not changed" problem)
                            (begin
                              (set! done #t)
                              (set! result chosen)
                              (window-end-modal w))))))))
      (view-set-key-equivalent ok "Return")
      (view-set-key-equivalent cancel "Escape")
      (when (pair? rows)
        (view-set-focus (cadar rows)))
      (run-modal-with-actions w (append (list (cons ok (lambda () (finish (map read-field-control rows))))
                                              (cons cancel (lambda () (finish #f))))
                                        ;; The button pressed goes grey: the keys go to OK.
                                        (map (lambda (action)
                                               (cons (car action) (lambda () ((cdr action)) (view-set-focus ok))))
                                             forget-actions)))
      (unless done (window-close-win w)))
    (when result
      (store-preference-values fields result)
      (apply-audio-preferences)
      (apply-program-settings)
      (save-preferences-now))
    (and result #t)))
