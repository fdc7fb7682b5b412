;;; The speech entries: transcribing, the recognition models, the model used
;;; while recording, and inserting synthesised speech. The recognisers are
;;; libraries found at run time; when none is there, the entries say so and
;;; name where they looked.

(use-modules (srfi srfi-1))
;; Loaded when first called: most runs neither wrap a message nor read a
;; recogniser's output, and these modules and the ones they load would add to
;; every start.
(module-autoload! (current-module) '(ice-9 textual-ports) '(get-string-all))
(module-autoload! (current-module) '(texinfo string-utils) '(fill-string))

(define-pref-default 'transcription-model "")

;; Tells the user; the log keeps it too, so a run without windows (a batch,
;; a test) still has it.
(define (speech-report title text)
  (when (defined? 'log-message)
    (log-message (string-append title ": " text) "scm/speech.scm" 0 #:info))
  (false-if-exception
   (show-alert (document-window (effects-document)) '("OK") (list (lambda () #t)) title text)))

;; (engine available? reason) for every engine the program knows.
(define (speech-engines-status)
  (map (lambda (engine)
         (list engine
               (speech-recognizer-engine-available engine)
               (speech-recognizer-engine-unavailable-reason engine)))
       (speech-recognizer-engines)))

;; Which models a use needs: offline ones transcribe recorded sound, real-time
;; ones transcribe while recording.
(define (model-serves? purpose model)
  (case purpose
    ((offline) (list-ref model 3))
    ((realtime) (list-ref model 4))
    (else #t)))

;; The model server's setting, read as Speech/SpeechModelServer.cpp reads it:
;; an address of slashes alone names no server.
(define (speech-model-server-configured?)
  (let ((value (getenv "PELTRANE_MODEL_SERVER")))
    (and value (not (string-null? (string-trim-right value #\/))))))

(define speech-no-model-server
  "No speech model server is configured: set PELTRANE_MODEL_SERVER to its address to download models.")

;; What a user provides for recognition, said once wherever it is missing.
(define speech-recognition-setup
  (string-append
   "To set speech recognition up, build whisper.cpp (1.8.1 to 1.9.3) or sherpa-onnx (1.13.1) "
   "from its own source and put its library (libwhisper.so or libsherpa-onnx-c-api.so) on the "
   "library path, or name it in PELTRANE_WHISPER_LIBRARY or PELTRANE_SHERPA_LIBRARY. Models are "
   "installed with Speech Models from a speech model server that you run, named by "
   "PELTRANE_MODEL_SERVER."))

;; The engines of `status` grouped by their reason, in the engines' order:
;; (reason name ...) entries. The sherpa-onnx engines share one library and
;; so one reason, which is said once for them all.
(define (speech-reasons-by-engine status)
  (fold-right
   (lambda (s groups)
     (let* ((reason (if (string-null? (caddr s)) "not available" (caddr s)))
            (group (assoc reason groups)))
       (if group
           (map (lambda (g) (if (eq? g group) (cons* reason (car s) (cdr g)) g)) groups)
           (cons (list reason (car s)) groups))))
   '()
   status))

(define (speech-engine-names names)
  (cond ((null? (cdr names)) (car names))
        (else (string-append (string-join (list-head names (- (length names) 1)) ", ")
                             " and " (last names)))))

;; #f when some engine with models for `purpose` (offline, realtime or any)
;; can recognise; otherwise the text that says why none can: each missing
;; library once (the path tried, for the engines that need it), the missing
;; model server, and what to provide.
(define (speech-recognition-unavailable purpose)
  (let ((status (filter (lambda (s)
                          (any (lambda (m) (model-serves? purpose m))
                               (speech-recognizer-engine-models (car s))))
                        (speech-engines-status))))
    (and (not (any cadr status))
         (string-append
          "Speech recognition is unavailable."
          (apply string-append
                 (map (lambda (group)
                        (string-append "\n" (speech-engine-names (cdr group)) ": " (car group)))
                      (speech-reasons-by-engine status)))
          (if (speech-model-server-configured?) "" (string-append "\n" speech-no-model-server))
          "\n\n" speech-recognition-setup))))

;; The models of the available engines: (identifier display-name size
;; offline realtime) entries.
(define (available-speech-models)
  (append-map (lambda (s) (if (cadr s) (speech-recognizer-engine-models (car s)) '()))
              (speech-engines-status)))

(define (installed-speech-models pick)
  (filter (lambda (m) (and (pick m) (speech-recognizer-model-installed (car m))))
          (available-speech-models)))

;; The settings of a transcription with `model`: VAD only where the model
;; offers it, the language only where it can be chosen.
(define (transcription-fields model)
  (append
   (if (speech-recognizer-model-supports-vad model)
       '((vad "Skip silences (voice activity detection)" boolean #t))
       '())
   (if (speech-recognizer-model-language-configurable model)
       (let ((codes (map (lambda (l) (string->symbol (car l))) (speech-recognizer-model-languages model))))
         (if (null? codes)
             '()
             `((language "Language" choice
                         ,(string->symbol (speech-recognizer-model-default-language model)) ,codes))))
       '())))

;; The transcription node for the selection of `node` (the whole sound when
;; nothing is selected). The recogniser puts its words as speech markers on
;; the node it makes.
(define (transcription-node node sel model values)
  (let* ((vad (and (assq 'vad values) (assq-ref values 'vad)))
         (language (if (assq 'language values) (symbol->string (assq-ref values 'language)) ""))
         (whole (or (selection-selection-empty sel)
                    (selection-selection-equal sel (sound-effect-whole-selection node)))))
    (if whole
        (speech-recognition-effect node model vad language)
        (let* ((ranges (span-ranges (selection-ranges node sel)))
               (region (extract-effect node (deserialize-selection ranges))))
          (splice-processed node ranges (speech-recognition-effect region model vad language) #t)))))

(define (run-transcribe)
  (let ((unavailable (speech-recognition-unavailable 'offline)))
    (if unavailable
        (speech-report "Transcribe" unavailable)
        (let ((models (installed-speech-models (lambda (m) (list-ref m 3)))))
          (if (null? models)
              (speech-report "Transcribe" "No transcription model is installed. Install one with Speech Models.")
              (let* ((ids (map (lambda (m) (string->symbol (car m))) models))
                     (previous (string->symbol (get-pref 'transcription-model)))
                     (chosen (run-settings-dialog "Transcribe"
                                                  `((model "Model" choice ,(if (memq previous ids) previous (car ids)) ,ids))
                                                  '())))
                (when chosen
                  (let* ((model (symbol->string (assq-ref chosen 'model)))
                         (fields (transcription-fields model))
                         (values (if (null? fields) '() (run-settings-dialog "Transcribe" fields '()))))
                    (when values
                      (set-pref 'transcription-model model)
                      (let ((doc (effects-document)))
                        (apply-edit doc "Transcribe"
                                    (transcription-node (current-effect doc) (current-selection doc)
                                                        model values))))))))))))

;;; The model manager.

(define (speech-model-rows)
  (map (lambda (m)
         (list (car m) (cadr m) (caddr m) (speech-recognizer-model-installed (car m))))
       (available-speech-models)))

(define (speech-model-row-text row)
  (string-append (cadr row) " (" (caddr row) ")" (if (cadddr row) " — installed" "")))

;; The dialog's status line is placed, not laid out, so its label does not
;; wrap by itself: the text is broken into lines that fit its width (three
;; lines have room), so that a long reason is read whole.
(define (speech-status-lines text)
  (fill-string text #:line-width 64))

;; Installs `model`, telling `progress` (fraction text) along the way; a
;; progress procedure that answers #f cancels. `done` gets (ok message).
(define (install-speech-model model progress done)
  (speech-recognizer-install-model model progress done))

(define (run-speech-models)
  (let ((unavailable (speech-recognition-unavailable 'any)))
    (if unavailable
        (speech-report "Speech Models" unavailable)
        (let* ((rows (speech-model-rows))
               (w (create-window "Speech Models" #f #f #t #f #f (lambda (message . rest) #t) #f))
               (content (window-content-view w))
               (models (add-combo-box content (map speech-model-row-text rows) "" (make-rect 20 16 420 26)))
               (status (add-label content "" (make-rect 20 52 420 54) #f))
               (bar (add-progress-indicator content #f (make-rect 20 112 420 20)))
               (install (add-button content "Install" (make-rect 20 142 110 30)))
               (delete (add-button content "Delete" (make-rect 140 142 110 30)))
               (cancel (add-button content "Cancel Install" (make-rect 260 142 130 30)))
               (close (add-button content "Close" (make-rect 420 142 100 30)))
               (installing #f)
               (cancelled #f)
               (showing #t)
               (show-status (lambda (text) (view-set-text status (speech-status-lines text))))
               (selected-row (lambda ()
                               (let ((text (view-get-value models)))
                                 (find (lambda (row) (string=? text (speech-model-row-text row))) rows)))))
          (when (pair? rows)
            (view-set-value models (speech-model-row-text (car rows))))
          (window-set-content-size w (make-size 540 188))
          (size-view models 188 20 16 500 28)
          (size-view status 188 20 52 500 54)
          (size-view bar 188 20 112 500 20)
          (unless (speech-model-server-configured?)
            (show-status speech-no-model-server))
          (view-set-key-equivalent close "Escape")
          (run-modal-with-actions w
                (list
                 (cons install
                       (lambda ()
                         (let ((row (selected-row)))
                           (when (and row (not installing))
                             (set! installing (car row))
                             (set! cancelled #f)
                             (show-status (string-append "Installing " (cadr row) "…"))
                             (install-speech-model
                              (car row)
                              ;; Both may come after the dialog has gone: its
                              ;; views are then left alone.
                              (lambda (fraction text)
                                (when showing
                                  (view-set-value bar (exact->inexact fraction))
                                  (show-status text))
                                (not cancelled))
                              (lambda (ok message)
                                (set! installing #f)
                                (when showing
                                  (set! rows (speech-model-rows))
                                  (view-set-value bar 0.0)
                                  (show-status (if ok "Installed." (string-append "Not installed: " message))))))))))
                 (cons cancel (lambda () (when installing (set! cancelled #t) (show-status "Cancelled."))))
                 (cons delete
                       (lambda ()
                         (let ((row (selected-row)))
                           (when row
                             (show-status (if (speech-recognizer-delete-model (car row))
                                                       "Deleted." "Nothing to delete."))
                             (set! rows (speech-model-rows))))))
                 (cons close (lambda () (set! cancelled #t) (window-end-modal w)))))
          (set! showing #f)
          (set! cancelled #t)))))

;;; The model used while recording.

(define (run-real-time-model-choice)
  (let ((unavailable (speech-recognition-unavailable 'realtime)))
    (if unavailable
        (speech-report "Real-Time Transcription" unavailable)
        (let* ((ids (cons 'none (map (lambda (m) (string->symbol (car m)))
                                     (installed-speech-models (lambda (m) (list-ref m 4))))))
               (current (string->symbol (if (string-null? (get-pref 'real-time-speech-model))
                                            "none" (get-pref 'real-time-speech-model))))
               (chosen (run-settings-dialog "Real-Time Transcription"
                                            `((model "Model" choice ,(if (memq current ids) current 'none) ,ids))
                                            '())))
          (when chosen
            (set-real-time-speech-model (assq-ref chosen 'model)))))))

(define (set-real-time-speech-model symbol)
  (let ((model (if (eq? symbol 'none) "" (symbol->string symbol))))
    (set-pref 'real-time-speech-model model)
    (speech-recognizer-selected-models-changed (get-pref 'transcription-model) model)))

;;; Synthesised speech.

(define (speech-voice-ids)
  (map cadddr (get-voices)))

;; The value of `name` in the environment the program was started with: the
;; program runs its interpreter in C.UTF-8 and so replaces the user's LANG.
(define (startup-environment-value name)
  (let ((entries (false-if-exception
                  (call-with-input-file "/proc/self/environ"
                    (lambda (port)
                      ;; Any bytes read as text; the values looked for are ASCII.
                      (set-port-encoding! port "ISO-8859-1")
                      (string-split (get-string-all port) #\nul)))))
        (prefix (string-append name "=")))
    (if entries
        (let ((entry (find (lambda (entry) (string-prefix? prefix entry)) entries)))
          (and entry (substring entry (string-length prefix))))
        (getenv name))))

;; The user's language as the locale names it, lower case with a hyphen
;; ("de_DE.UTF-8" gives "de-de"), from the variables that choose the
;; language of messages, in their order; #f for none or the C locale.
(define (user-language)
  (let loop ((names '("LANGUAGE" "LC_ALL" "LC_MESSAGES" "LANG")))
    (if (null? names)
        #f
        (let* ((value (startup-environment-value (car names)))
               (first (and value (car (string-split value #\:))))
               (locale (and first (car (string-split (car (string-split first #\.)) #\@)))))
          (if (or (not locale) (member locale '("" "C" "POSIX")))
              (loop (cdr names))
              (string-downcase (string-map (lambda (c) (if (char=? c #\_) #\- c)) locale)))))))

;; The voice entry that speaks `language` ("de-de"): one of that very
;; language, else of its main language ("de"), else of the plainest variant
;; of it (the shortest code: "en-gb" before "en-gb-x-rp"); #f when none does.
(define (voice-for-language voices language)
  (let* ((main (car (string-split language #\-)))
         (code (lambda (voice) (string-downcase (car voice))))
         (of (lambda (wanted?) (find (lambda (voice) (wanted? (code voice))) voices)))
         (variants (filter (lambda (voice) (string-prefix? (string-append main "-") (code voice))) voices)))
    (or (of (lambda (l) (string=? l language)))
        (of (lambda (l) (string=? l main)))
        (and (pair? variants)
             (fold (lambda (voice best)
                     (if (< (string-length (code voice)) (string-length (code best))) voice best))
                   (car variants) (cdr variants))))))

;; The voices as the dialog offers them: (label . id), labelled with their
;; names (a name that two voices share carries the id too), and the label of
;; the voice for the user's language, else English (the engine's own
;; default), else the first.
(define (speech-voice-choices)
  (let* ((voices (get-voices))
         (names (map cadr voices))
         (labelled (map (lambda (voice)
                          (let ((name (cadr voice)))
                            (cons (if (or (string-null? name) (> (count (lambda (n) (string=? n name)) names) 1))
                                      (string-append name " (" (cadddr voice) ")")
                                      name)
                                  (cadddr voice))))
                        voices))
         (chosen (or (let ((language (user-language))) (and language (voice-for-language voices language)))
                     (voice-for-language voices "en")
                     (and (pair? voices) (car voices)))))
    (values labelled
            (and chosen (car (find (lambda (entry) (string=? (cdr entry) (cadddr chosen))) labelled))))))

(define (insert-speech-fields)
  (call-with-values speech-voice-choices
    (lambda (voices default)
      (append
       '((text "Text" text ""))
       (if (null? voices)
           '()
           `((voice "Voice" choice ,(string->symbol default) ,(map (lambda (v) (string->symbol (car v))) voices))))
       '((rate "Rate" number 160.0 100.0 220.0 "words/min")
         (pitch "Pitch" number 100.0 25.0 300.0))))))

;; The id of the voice the dialog shows as `label` (a symbol), or #f.
(define (speech-voice-id label)
  (call-with-values speech-voice-choices
    (lambda (voices default)
      (let ((entry (assoc (symbol->string label) voices)))
        (and entry (cdr entry))))))

;; `node` with the spoken text inserted at `position`.
(define (speech-insert-node node position values)
  (let ((channel (new-speech-channel)))
    (let ((id (and (assq 'voice values) (speech-voice-id (assq-ref values 'voice)))))
      (when id
        (speech-channel-select-voice channel id)))
    (speech-channel-set-speech-rate channel (assq-ref values 'rate))
    (speech-channel-set-speech-pitch channel (assq-ref values 'pitch))
    (speech-channel-insert-speech channel (assq-ref values 'text) node position)))

(define (run-insert-speech)
  (if (not (has-speech-synthesis))
      (speech-report "Insert Speech" "Speech synthesis is unavailable.")
      (let* ((fields (insert-speech-fields))
             (values (run-settings-dialog "Insert Speech" fields '())))
        (when (and values (not (string-null? (string-trim-both (assq-ref values 'text)))))
          (let ((doc (effects-document)))
            (apply-edit doc "Insert Speech"
                        (speech-insert-node (current-effect doc) (insert-position doc)
                                            (fields-values fields values))))))))

(define (speech-menu-entries)
  (list (list "Transcribe…" #f run-transcribe has-document?)
        (list "Speech Models…" #f run-speech-models #f)
        (list "Real-Time Transcription…" #f run-real-time-model-choice #f)
        (list "Insert Speech…" #f run-insert-speech has-document?)))
