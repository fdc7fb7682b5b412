;;; The Effects menu: the built-in effects, each with a settings dialog, and
;;; the plug-ins. An effect applies to the current document's selection (to
;;; the whole sound when nothing is selected) as one edit, so one undo takes
;;; it back.

;; An effect: its menu label, the node constructors it calls, its settings
;; (fields of the settings dialog), where it acts and how it builds its node.
;; Where it acts:
;;   region  `build` gets the selected audio alone and its result replaces it
;;           (the same length, or any length for effects that change time)
;;   whole   `build` gets the whole sound, the selection and the insert
;;           position, and its result becomes the document's sound
(define (make-effect-entry id label constructors scope keeps-length fields build)
  (list id label constructors scope keeps-length fields build))
(define (effect-entry-id e) (list-ref e 0))
(define (effect-entry-label e) (list-ref e 1))
(define (effect-entry-constructors e) (list-ref e 2))
(define (effect-entry-scope e) (list-ref e 3))
(define (effect-entry-keeps-length e) (list-ref e 4))
(define (effect-entry-fields e) (list-ref e 5))
(define (effect-entry-build e) (list-ref e 6))

(define (db->gain db) (expt 10.0 (/ db 20.0)))

(define fade-shapes '(linear power decibels s-curve exponential))

;; The document the menu acts on: 0 names the current one to the program.
(define (effects-document) 0)

(define (effect-frame-rate node) (sound-effect-frame-rate node))

(define effect-entries
  (list
   (make-effect-entry 'gain "Gain" '(amplify-effect) 'region #t
     '((gain "Gain" number 0.0 -60.0 60.0 "dB"))
     (lambda (node values sel position)
       (amplify-effect node (db->gain (assq-ref values 'gain)))))
   (make-effect-entry 'fade-in "Fade In" '(fading-effect) 'region #t
     `((shape "Shape" choice linear ,fade-shapes)
       (curve "Curve" number 2.0 0.1 10.0))
     (lambda (node values sel position)
       (fading-effect node 0.0 1.0 (assq-ref values 'shape) (assq-ref values 'curve))))
   (make-effect-entry 'fade-out "Fade Out" '(fading-effect) 'region #t
     `((shape "Shape" choice linear ,fade-shapes)
       (curve "Curve" number 2.0 0.1 10.0))
     (lambda (node values sel position)
       (fading-effect node 1.0 0.0 (assq-ref values 'shape) (assq-ref values 'curve))))
   (make-effect-entry 'normalize "Normalize" '(normalize-effect) 'region #t
     '((level "Level" number -1.0 -60.0 0.0 "dB")
       (mode "Measure" choice peak (peak true-peak rms lufs))
       (max-gain "Largest gain" number 40.0 0.0 96.0 "dB")
       ;; As loudness tools do: a level by RMS or loudness raises the gain
       ;; no further than keeps the true peak under the ceiling.
       (ceiling "True-peak ceiling" number -1.0 -60.0 0.0 "dBTP")
       (independent-channels "Each channel on its own" boolean #f)
       (independent-sections "Each selected range on its own" boolean #f))
     (lambda (node values sel position)
       (normalize-effect node (db->gain (assq-ref values 'level)) (assq-ref values 'mode)
                         (assq-ref values 'max-gain) #f (assq-ref values 'ceiling) #t
                         (assq-ref values 'independent-channels)
                         (assq-ref values 'independent-sections))))
   (make-effect-entry 'remove-dc "Remove DC Offset" '(remove-dc-effect) 'region #t '()
     (lambda (node values sel position) (remove-dc-effect node)))
   (make-effect-entry 'reverse "Reverse" '(reverse-effect) 'region #t '()
     (lambda (node values sel position) (reverse-effect node)))
   (make-effect-entry 'silence "Silence" '(silence-effect) 'whole #t '()
     (lambda (node values sel position) (silence-effect node sel)))
   (make-effect-entry 'repair "Repair" '(repair-effect) 'whole #t '()
     (lambda (node values sel position) (repair-effect node sel)))
   (make-effect-entry 'pitch-speed "Pitch and Speed" '(dirac-effect) 'region #f
     '((speed "Speed" number 1.0 0.1 10.0 "×")
       (pitch "Pitch" number 0.0 -2400.0 2400.0 "cents")
       (formant "Formants" number 0.0 -2400.0 2400.0 "cents")
       (lambda "Transients" integer 3 0 6)
       (quality "Quality" integer 1 0 3))
     (lambda (node values sel position)
       (dirac-effect node (assq-ref values 'speed) (assq-ref values 'pitch) (assq-ref values 'formant)
                     (assq-ref values 'lambda) (assq-ref values 'quality))))
   (make-effect-entry 'pitch-correction "Pitch Correction" '(dirac-pitch-correction-effect) 'region #t
     '((quality "Quality" integer 1 0 3)
       (tuning "Tuning" number 440.0 400.0 480.0 "Hz")
       (slur "Slur speed" number 0.0 0.0 1.0))
     (lambda (node values sel position)
       (dirac-pitch-correction-effect node (assq-ref values 'quality) (assq-ref values 'tuning)
                                      (assq-ref values 'slur))))
   ;; The profile comes from the selection (a stretch of noise alone); the
   ;; whole sound is cleaned with it.
   (make-effect-entry 'noise-reduction "Noise Reduction" '(get-noise-profile remove-noise) 'whole #t
     '((amount "Amount" number 0.5 0.0 1.0))
     (lambda (node values sel position)
       (let ((profile (get-noise-profile (if (selection-selection-empty sel) node (extract-effect node sel)))))
         (remove-noise node profile (assq-ref values 'amount)))))
   (make-effect-entry 'resample "Resample" '(frame-rate-convertion-effect) 'whole #f
     '((rate "Frame rate" number 44100.0 1000.0 384000.0 "Hz"))
     (lambda (node values sel position)
       (frame-rate-convertion-effect node (assq-ref values 'rate))))
   (make-effect-entry 'change-rate "Change Frame Rate" '(frame-rate-changer-effect) 'whole #f
     '((rate "Frame rate" number 44100.0 1000.0 384000.0 "Hz"))
     (lambda (node values sel position)
       (frame-rate-changer-effect node (assq-ref values 'rate))))
   (make-effect-entry 'keep-channels "Keep Channels" '(channel-extractor-effect) 'whole #f
     '((channels "Channels (from 1)" text "1"))
     (lambda (node values sel position)
       (channel-extractor-effect node (parse-channel-list (assq-ref values 'channels)
                                                          (sound-effect-channel-count node)))))
   ;; A tone of the document's rate and channels at the insert position.
   (make-effect-entry 'tone "Generate Tone" '(wave-generator-effect merge-effect) 'whole #f
     '((kind "Wave" choice sine (sine rectangle triangle sawtooth white-noise pink-noise))
       (frequency "Frequency" number 440.0 1.0 24000.0 "Hz")
       (end-frequency "End frequency" number 440.0 1.0 24000.0 "Hz")
       (level "Level" number -12.0 -96.0 0.0 "dB")
       (duration "Duration" number 1.0 0.001 3600.0 "s"))
     (lambda (node values sel position)
       (let* ((rate (effect-frame-rate node))
              (params (make-wave-generator-params (assq-ref values 'kind) (assq-ref values 'frequency)
                                                  (assq-ref values 'end-frequency)
                                                  (db->gain (assq-ref values 'level)) #t))
              (tone (wave-generator-effect rate (sound-effect-channel-count node)
                                           (inexact->exact (round (* rate (assq-ref values 'duration))))
                                           params #t)))
         (merge-effect node tone position))))
   (make-effect-entry 'mix-file "Mix In File…" '(load-file-effect mix-effect) 'whole #t
     '((path "File" file ""))
     (lambda (node values sel position)
       (mix-effect node (fitted-to node (conformed-to node (load-file-effect (assq-ref values 'path))) position))))
   (make-effect-entry 'insert-file "Insert File…" '(load-file-effect merge-effect) 'whole #f
     '((path "File" file ""))
     (lambda (node values sel position)
       (merge-effect node (conformed-to node (load-file-effect (assq-ref values 'path))) position)))))

(define (effect-entry-by-id id)
  (find (lambda (e) (eq? (effect-entry-id e) id)) effect-entries))

;; `other` with the channels and lengths of `node`, starting `at` frames in:
;; silence before it, cut at the end of `node` or made longer with silence,
;; its channels repeated when it has fewer. Mixing needs both alike.
(define (fitted-to node other at)
  (let ((count (sound-effect-channel-count other)))
    (combine-effect
     (list other)
     (map (lambda (c)
            (let* ((source (modulo c count))
                   (frames (min (sound-effect-frame-count other source)
                                (- (sound-effect-frame-count node c) at))))
              (if (> frames 0) (list (piece 0 source 0 at frames)) '())))
          (iota (sound-effect-channel-count node)))
     (map (lambda (c) (sound-effect-frame-count node c)) (iota (sound-effect-channel-count node))))))

;; `other` at the frame rate and channel count of `node`, converted as sox
;; converts: resampled, and channels mixed down (output channel i is the
;; average of the channels i, i + n, i + 2n ... for n outputs) or repeated
;; (output channel i is channel i modulo the count). Channels are mixed down
;; before resampling and repeated after it, so that the fewest are resampled.
(define (conformed-to node other)
  (conformed-to-shape (sound-effect-frame-rate node) (sound-effect-channel-count node) other))

;; The same conversion to a rate and channel count given as numbers.
(define (conformed-to-shape rate count other)
  (let ()
    (define (resampled other)
      (if (= rate (sound-effect-frame-rate other))
          other
          (frame-rate-convertion-effect other rate)))
    (if (< count (sound-effect-channel-count other))
        (resampled (channels-mixed-down other count))
        (channels-repeated (resampled other) count))))

(define (channels-repeated other count)
  (let ((have (sound-effect-channel-count other)))
    (if (= have count)
        other
        (combine-effect
         (list other)
         (map (lambda (c)
                (let* ((source (modulo c have))
                       (frames (sound-effect-frame-count other source)))
                  (if (> frames 0) (list (piece 0 source 0 0 frames)) '())))
              (iota count))))))

(define (channels-mixed-down other count)
  (let* ((have (sound-effect-channel-count other))
         (outputs
          (map (lambda (i)
                 (let* ((sources (iota (quotient (+ (- have i) count -1) count) i count))
                        (gain (/ 1.0 (length sources)))
                        (parts (map (lambda (c) (channel-extractor-effect other (list c))) sources)))
                   (if (null? (cdr parts))
                       (car parts)
                       (fold (lambda (part sum) (mix-effect sum (amplify-effect part gain)))
                             (amplify-effect (car parts) gain)
                             (cdr parts)))))
               (iota count))))
    (combine-effect
     outputs
     (map (lambda (output index)
            (let ((frames (sound-effect-frame-count output 0)))
              (if (> frames 0) (list (piece index 0 0 0 frames)) '())))
          outputs (iota count)))))

;; "1 3" (or "1,3") → (0 2); numbers outside 1..count are dropped, and with
;; none left the first channel is kept.
(define (parse-channel-list text count)
  (let* ((words (string-tokenize text (char-set-complement (char-set #\space #\, #\tab))))
         (numbers (filter-map (lambda (w) (let ((n (string->number w)))
                                            (and n (exact? n) (integer? n) (<= 1 n count) (- n 1))))
                              words)))
    (if (null? numbers) '(0) numbers)))

;; The selection's list form, one list of (begin . end) per channel of the
;; node; an empty selection stands for the whole sound.
(define (selection-ranges node sel)
  (let ((ranges (selection-serialize sel))
        (count (sound-effect-channel-count node)))
    (if (every null? ranges)
        (map (lambda (c) (list (cons 0 (sound-effect-frame-count node c)))) (iota count))
        (map (lambda (c) (if (< c (length ranges)) (list-ref ranges c) '())) (iota count)))))

;; For effects that change time: each channel's selected span as one range.
(define (span-ranges ranges)
  (map (lambda (channel)
         (if (null? channel) '() (list (cons (caar channel) (cdr (last channel))))))
       ranges))

(define (piece dep chan from to duration)
  `((dep-num . ,dep) (dep-chan . ,chan) (dep-pos . ,from) (dest-pos . ,to) (duration . ,duration)))

;; The node with each channel's ranges replaced by the processed audio, which
;; holds those ranges back to back. With keeps-length the ranges keep their
;; places; otherwise there is one range a channel and what follows it moves.
(define (splice-processed node ranges processed keeps-length)
  (let ((processed-channels (sound-effect-channel-count processed)))
    (combine-effect
     (list node processed)
     (map (lambda (c channel)
            (let ((total (sound-effect-frame-count node c)))
              (if (or (null? channel) (>= c processed-channels))
                  (if (> total 0) (list (piece 0 c 0 0 total)) '())
                  (let loop ((channel channel) (at 0) (dest 0) (offset 0) (pieces '()))
                    (if (null? channel)
                        (reverse (if (> total at) (cons (piece 0 c at dest (- total at)) pieces) pieces))
                        (let* ((b (caar channel)) (e (cdar channel))
                               (run (if keeps-length (- e b) (sound-effect-frame-count processed c)))
                               (before (if (> b at) (list (piece 0 c at dest (- b at))) '()))
                               (dest (+ dest (- b at)))
                               (inside (if (> run 0) (list (piece 1 c offset dest run)) '())))
                          (loop (cdr channel) e (+ dest run) (+ offset run)
                                (append inside before pieces))))))))
          (iota (sound-effect-channel-count node))
          ranges))))

;; The node an effect with these values makes of `node` under selection
;; `sel`, with `position` as the insert position. The dialog's OK and the
;; tests both come here.
(define (effect-node entry values node sel position)
  (let ((values (fields-values (effect-entry-fields entry) values))
        (build (effect-entry-build entry)))
    (case (effect-entry-scope entry)
      ((region)
       (let* ((ranges (selection-ranges node sel))
              (ranges (if (effect-entry-keeps-length entry) ranges (span-ranges ranges)))
              (region (extract-effect node (deserialize-selection ranges))))
         (splice-processed node ranges (build region values sel position)
                           (effect-entry-keeps-length entry))))
      (else
       (build node values
              (if (selection-selection-empty sel) (sound-effect-whole-selection node) sel)
              position)))))

;; Applies the effect to document `doc` as one edit, named after the effect.
;; After one that can raise the level, the result is measured, and a result
;; past full scale is said in the window.
(define (apply-effect-entry entry values doc)
  (let* ((node (current-effect doc))
         (sel (current-selection doc))
         (edited (effect-node entry values node sel (insert-position doc))))
    (apply-edit doc (effect-entry-label-plain entry)
                (if (assq (effect-entry-id entry) edit-handle-modes)
                    (with-edit-handles entry values node (edited-document doc) (edit-span node sel) edited)
                    edited)))
  (when (memq (effect-entry-id entry) level-raising-effects)
    (report-clipping-in-window doc (effect-entry-label-plain entry))))

;; ---------------------------------------------------------------- handles

;; Gain and the fades keep a handle at each end of their range (the fades'
;; drawn as their curve). Dragging one rebuilds the edit from the sound it
;; was made on, over the range the handle then bounds, in place of the edit:
;; undo still takes the whole edit back in one step.
(define edit-handle-modes '((gain . #f) (fade-in . #t) (fade-out . #t)))

;; (begin end channels) when every channel the selection takes holds the
;; same one range (the whole sound when nothing is selected), else #f.
(define (edit-span node sel)
  (let* ((ranges (selection-ranges node sel))
         (taken (filter (lambda (index) (pair? (list-ref ranges index))) (iota (length ranges))))
         (spans (map (lambda (index) (list-ref ranges index)) taken)))
    (and (pair? spans)
         (every (lambda (span) (and (null? (cdr span)) (equal? (car span) (caar spans)))) spans)
         (< (caaar spans) (cdaar spans))
         (list (caaar spans) (cdaar spans) taken))))

;; `edited` with its handles, when the effect has them. A handle answers the
;; frames it was dragged by with the edit over the new range and no move of
;; the view; the range keeps at least one frame and stays within the sound.
(define (with-edit-handles entry values base number span edited)
  (let ((mode (assq (effect-entry-id entry) edit-handle-modes)))
    (if (not (and mode span))
        edited
        (let* ((begin (car span)) (end (cadr span)) (channels (caddr span))
               (total (sound-effect-max-frame-count base))
               (rebuilt (lambda (from to)
                          ;; A handle pressed and let go where it was changes nothing.
                          (unless (and (= from begin) (= to end))
                            (note-edit number (effect-entry-label-plain entry) #t))
                          (cons (with-edit-handles entry values base number (list from to channels)
                                                   (effect-node entry values base
                                                                (make-simple-selection from to channels) 0))
                                0)))
               (start-handle (lambda (moved) (rebuilt (max 0 (min (- end 1) (+ begin moved))) end)))
               (end-handle (lambda (moved) (rebuilt begin (max (+ begin 1) (min total (+ end moved)))))))
          (sound-effect-set-manipulator
           edited
           (map (lambda (channel)
                  (if (memv channel channels) (list (cons begin start-handle) (cons end end-handle)) '()))
                (iota (sound-effect-channel-count edited)))
           '()
           (cdr mode))))))

(define level-raising-effects '(gain normalize effect-stack))

;; What an analysis list says of samples past full scale: #f when there are
;; none, else (samples at or past full scale . peak in dBFS).
(define (analysis-clipping analysis)
  (and (any (lambda (channel) (or (< (list-ref channel 0) -1.0) (> (list-ref channel 1) 1.0))) analysis)
       (cons (apply + (map (lambda (channel) (list-ref channel 9)) analysis))
             (apply max (map (lambda (channel) (list-ref channel 2)) analysis)))))

(define (clipping-text clipping)
  (let ((tenths (inexact->exact (round (* 10 (cdr clipping))))))
    (format #f "~a samples are at or past full scale (the peak is +~a.~a dBFS): they are cut off when the sound is played or saved in a fixed-point format."
            (car clipping) (quotient tenths 10) (remainder tenths 10))))

;; Running measurements, held so that none is collected before it reports.
(define clipping-tasks '())

;; Measures the samples of document `doc`'s selection (its whole sound when
;; nothing is selected) in the background; past full scale, its window says so.
(define (report-clipping-in-window doc label)
  (let* ((number (edited-document doc))
         (node (current-effect number))
         (sel (current-selection number))
         (region (if (selection-selection-empty sel) node (extract-effect node sel)))
         (task #f))
    (catch #t
      (lambda ()
        (set! task (start-analyzing region
                                    (lambda (value)
                                      (cond ((real? value) #t)
                                            (else
                                             (set! clipping-tasks (delete task clipping-tasks eq?))
                                             (let ((clipping (and (pair? value) (analysis-clipping value))))
                                               (when (and clipping (memv number (documents)))
                                                 (show-alert (document-window number) '("OK") (list (lambda () #f))
                                                             (string-append label ": the result clips")
                                                             (string-append (clipping-text clipping)
                                                                            " Undo, and raise the level less (Normalize keeps under a ceiling).")))))))
                                    #t))
        (set! clipping-tasks (cons task clipping-tasks)))
      (lambda (key . args)
        (log-script-warning "the clipping check did not run: ~a" (error-text key args))))))

;; The values each effect's dialog showed last, so that it opens with them.
(define %last-effect-values (make-hash-table))

(define (effect-dialog-values entry)
  (fields-values (effect-entry-fields entry) (hashq-ref %last-effect-values (effect-entry-id entry) '())))

;; The menu's action: the dialog (when the effect has settings), then the
;; edit. A cancelled dialog changes nothing. An effect that takes a file asks
;; for it in the open panel instead.
(define (run-effect-entry entry)
  (if (any (lambda (f) (eq? (field-kind f) 'file)) (effect-entry-fields entry))
      (run-file-effect-entry entry)
      (run-settings-effect-entry entry)))

(define (run-file-effect-entry entry)
  (let ((doc (effects-document)))
    (run-open-panel (document-window doc) "" "" (openable-file-extensions)
                    (lambda (path)
                      (when (string? path)
                        (apply-file-effect-entry entry path doc))))))

;; A file that cannot be read, or made to fit the document, is said so in
;; the document's window, and the document stays as it was.
(define (apply-file-effect-entry entry path doc)
  (catch #t
    (lambda () (apply-effect-entry entry `((path . ,path)) doc))
    (lambda (key . args)
      ;; A file the program could not read has had its box from the program.
      (unless (eq? key 'error-load-file)
        (notify-user (edited-document doc)
                   (string-append (effect-entry-label-plain entry) ": " (basename path))
                     (string-append "The file couldn't be used. " (error-text key args)))))))

(define (run-settings-effect-entry entry)
  (let ((doc (effects-document)))
    (when (effect-may-run? entry doc)
      (let* ((fields (effect-entry-fields entry))
             (values (if (null? fields)
                         '()
                         (run-settings-dialog (effect-entry-label-plain entry) fields (effect-dialog-values entry)))))
        (when values
          (hashq-set! %last-effect-values (effect-entry-id entry) values)
          (apply-effect-entry entry values doc))))))

;; Repair re-synthesises each range from 50 ms of sound on either side: made
;; for clicks and dropouts, it replaces anything longer (speech, a note) by
;; a smear of its surroundings.
(define repair-longest-click 0.05)

;; The longest selected range of `sel`, in frames.
(define (longest-selected-range sel)
  (fold (lambda (channel longest)
          (fold (lambda (range longest) (max longest (- (cdr range) (car range)))) longest channel))
        0 (selection-serialize sel)))

;; Whether the effect goes ahead: Repair of more than a click asks first,
;; and Noise Reduction with nothing selected explains what it needs, as the
;; whole sound would otherwise be taken for the noise.
(define (effect-may-run? entry doc)
  (case (effect-entry-id entry)
    ((repair)
     (let* ((node (current-effect doc))
            (rate (effect-frame-rate node))
            (longest (longest-selected-range (current-selection doc))))
       (or (<= longest (* repair-longest-click rate))
           (let ((go #f))
             (show-alert (document-window (edited-document doc)) '("Cancel" "Repair")
                         (list (lambda () #f) (lambda () (set! go #t)))
                         "Repair a long selection?"
                         (format #f "Repair is made for clicks and dropouts: it rebuilds each selected range from ~a ms of sound on either side. The longest range selected lasts ~a s, and what it holds (speech, music) would be replaced by a blur of its surroundings."
                                 (inexact->exact (round (* 1000 repair-longest-click)))
                                 (seconds-text (/ longest rate))))
             go))))
    ((noise-reduction)
     (or (not (selection-selection-empty (current-selection doc)))
         (begin
           (show-alert (document-window (edited-document doc)) '("OK") (list (lambda () #f))
                       "Select a sample of the noise first"
                       "Noise Reduction learns the noise from the selection: select a stretch where there is only the noise (a pause, the moment before anyone speaks), then choose Noise Reduction again, and the whole sound is cleaned with it. With nothing selected, the whole sound, speech and all, would be taken for noise."
                       'info)
           #f)))
    (else #t)))

(define (seconds-text seconds)
  (let ((tenths (inexact->exact (round (* 10 seconds)))))
    (format #f "~a.~a" (quotient tenths 10) (remainder tenths 10))))

(define (effect-entry-label-plain entry)
  (let ((label (effect-entry-label entry)))
    (if (string-suffix? "…" label) (string-drop-right label 1) label)))

(define (has-document?)
  (false-if-exception (begin (current-effect (effects-document)) #t)))

(define (effects-have-selection?)
  (and (has-document?)
       (not (selection-selection-empty (current-selection (effects-document))))))

(define (effect-enabled-thunk entry)
  (if (eq? (effect-entry-id entry) 'repair) effects-have-selection? has-document?))

;; What the menu builder shows under Effects: (label shortcut thunk
;; enabled-thunk) for each effect, then the plug-ins as a submenu.
(define (effects-menu-entries)
  (append
   (map (lambda (entry)
          (list (if (null? (effect-entry-fields entry))
                    (effect-entry-label entry)
                    (string-append (effect-entry-label-plain entry) "…"))
                (if (eq? (effect-entry-id entry) 'gain) "Ctrl+G" #f)
                (lambda () (run-effect-entry entry))
                (effect-enabled-thunk entry)))
        effect-entries)
   (list (list "Plug-ins" 'submenu (plugin-menu-entries)))))
