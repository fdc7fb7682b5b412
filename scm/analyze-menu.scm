;;; The Analyze menu: the levels and statistics of the selection (the whole
;;; sound when nothing is selected), the note of its first second, and the
;;; silences of the sound, which become the selection and, when asked,
;;; markers. The analyses run in the background; their results come up in a
;;; window whose text the user can read and copy.

(use-modules (srfi srfi-1))

;; ---------------------------------------------------------------- numbers

;; x with `digits` decimals, "-inf" for minus infinity (silence in dB).
(define (fixed-text x digits)
  (cond ((not (real? x)) "?")
        ((nan? x) "nan")
        ((inf? x) (if (negative? x) "-inf" "inf"))
        (else
         (let* ((scale (expt 10 digits))
                (units (inexact->exact (round (* (abs (exact->inexact x)) scale))))
                (whole (quotient units scale))
                (part (remainder units scale))
                (sign (if (and (negative? x) (> units 0)) "-" "")))
           (if (= digits 0)
               (string-append sign (number->string whole))
               (string-append sign (number->string whole) "."
                              (pad part digits)))))))

(define (db-text x unit) (string-append (fixed-text x 2) " " unit))

;; ---------------------------------------------------------------- the region

;; The selected audio of document `number`, or its whole sound.
(define (analysed-region number)
  (let ((node (current-effect number))
        (sel (current-selection number)))
    (if (selection-selection-empty sel) node (extract-effect node sel))))

(define (analysed-region-name number)
  (let ((name (or (false-if-exception (document-name number)) "Untitled")))
    (if (selection-selection-empty (current-selection number))
        name
        (string-append name " (selection)"))))

;; Running analyses, held so that none is collected before it reports.
(define analysis-tasks '())
(define (hold-analysis-task! task) (set! analysis-tasks (cons task analysis-tasks)))
(define (release-analysis-task! task) (set! analysis-tasks (delete task analysis-tasks eq?)))

;; Starts `start` (node observer → task); `done` gets the result on the main
;; thread. A failure to start is told in the document's window.
(define (run-analysis number title start node done)
  (catch #t
    (lambda ()
      (let ((task #f))
        (set! task (start node (lambda (value)
                                 (cond ((real? value) #t)
                                       ((not value) (release-analysis-task! task))
                                       (else (release-analysis-task! task)
                                             (done value))))))
        (hold-analysis-task! task)))
    (lambda (key . args)
      (notify-user number title (string-append "The analysis couldn't run. " (error-text key args))))))

;; ---------------------------------------------------------------- results window

;; A modal window titled `title` showing `text` read-only (select it and copy
;; it as any text), with Close (Return or Escape).
(define (show-analysis-result title text)
  (let* ((lines (length (string-split text #\newline)))
         (width 460)
         (area-height (min 520 (max 120 (+ 16 (* 20 lines)))))
         (height (+ area-height 70))
         (w (create-window title #f #f #t #f #f (lambda (message . rest) #t) #f))
         (content (window-content-view w))
         (area (add-text-area content #f text (make-rect 16 16 (- width 32) area-height)))
         (close (add-button content "Close" (make-rect (- width 116) (+ area-height 28) 100 30)))
         (done #f))
    (window-set-content-size w (make-size width height))
    (size-view area height 16 16 (- width 32) area-height)
    (size-view close height (- width 116) (+ area-height 28) 100 30)
    (log-message (string-append title ":\n" text) "scm/analyze-menu.scm" 0 #:info)
    (view-set-key-equivalent close "Return")
    (view-set-key-equivalent close "Escape")
    (view-set-focus area)
    (run-modal-with-actions w (list (cons close (lambda ()
                                                  (unless done
                                                    (set! done #t)
                                                    (window-end-modal w))))))
    (unless done (window-close-win w))))

;; ---------------------------------------------------------------- statistics

;; The window lengths of the windowed RMS items, in ms, in their order.
(define analysis-window-lengths '(5 10 20 50 100 200 300 500 1000 2000))

(define (channel-name index count)
  (cond ((and (= count 2) (= index 0)) "Channel 1 (left)")
        ((and (= count 2) (= index 1)) "Channel 2 (right)")
        (else (format #f "Channel ~a" (+ index 1)))))

;; One channel's items of the analysis list as lines.
(define (channel-statistics-lines channel rate)
  (let ((low (list-ref channel 0)) (high (list-ref channel 1))
        (peak (list-ref channel 2)) (true-peak (list-ref channel 3))
        (dc (list-ref channel 4)) (loudness (list-ref channel 5)) (rms (list-ref channel 6))
        (quietest (list-ref channel 7)) (loudest (list-ref channel 8))
        (full-scale (list-ref channel 9)) (peak-at (list-ref channel 10)))
    (define (window-rms label values ms)
      (let ((index (list-index (lambda (m) (= m ms)) analysis-window-lengths)))
        (format #f "  ~a RMS over ~a ms: ~a" label ms (db-text (list-ref values index) "dB"))))
    (list (string-append "  Peak level: " (db-text peak "dBFS") " at " (frames->time-text peak-at rate))
          (string-append "  True peak: " (db-text true-peak "dBTP"))
          (string-append "  RMS level: " (db-text rms "dBFS"))
          (string-append "  Integrated loudness: " (db-text loudness "LUFS"))
          (string-append "  DC offset: " (fixed-text dc 6))
          (string-append "  Lowest sample: " (fixed-text low 6))
          (string-append "  Highest sample: " (fixed-text high 6))
          (format #f "  Full-scale samples: ~a" full-scale)
          (window-rms "Quietest" quietest 50)
          (window-rms "Loudest" loudest 50)
          (window-rms "Quietest" quietest 1000)
          (window-rms "Loudest" loudest 1000))))

(define (statistics-text analysis node)
  (let ((rate (sound-effect-frame-rate node))
        (count (length analysis)))
    (string-join
     (cons (format #f "~a channel~a, ~a at ~a Hz" count (if (= count 1) "" "s")
                   (frames->time-text (sound-effect-max-frame-count node) rate)
                   (fixed-text rate 0))
           (append-map (lambda (channel index)
                         (cons (channel-name index count) (channel-statistics-lines channel rate)))
                       analysis (iota count)))
     "\n")))

(define (show-statistics number)
  (let ((node (analysed-region number))
        (title (string-append "Levels and Statistics of " (analysed-region-name number))))
    (run-analysis number title start-analyzing node
                  (lambda (analysis) (show-analysis-result title (statistics-text analysis node))))))

;; ---------------------------------------------------------------- note

(define note-names '("C" "C#" "D" "D#" "E" "F" "F#" "G" "G#" "A" "A#" "B"))

;; "A4" for 69, middle C is C4.
(define (note-name note)
  (string-append (list-ref note-names (modulo note 12))
                 (number->string (- (floor-quotient note 12) 1))))

;; The pitch's text: its note, how far off it lies and its frequency.
(define (note-text found)
  (if (not found)
      "No clear pitch was found in the first second."
      (let* ((frequency (car found))
             (note (cdr found))
             (cents (inexact->exact
                     (round (* 1200 (/ (log (/ frequency (* 440.0 (expt 2.0 (/ (- note 69) 12.0))))) (log 2.0)))))))
        (string-append "Note: " (note-name note)
                       " (" (fixed-text frequency 1) " Hz, "
                       (if (negative? cents) "" "+") (number->string cents) " cents)"))))

(define (show-note number)
  (let* ((title (string-append "Note of " (analysed-region-name number)))
         (found (catch #t
                  (lambda () (list (identify-note (analysed-region number))))
                  (lambda (key . args)
                    (notify-user number title (string-append "The note couldn't be found. " (error-text key args)))
                    #f))))
    (when found
      (show-analysis-result title (note-text (car found))))))

;; ---------------------------------------------------------------- silences

(define silence-fields
  '((threshold "Threshold" number -50.0 -130.0 0.0 "dB")
    (min-silence "Shortest silence" number 0.5 0.01 3600.0 "s")
    (min-sound "Shortest sound" number 0.1 0.0 3600.0 "s")
    (lead "Sound kept before" number 0.05 0.0 60.0 "s")
    (tail "Sound kept after" number 0.1 0.0 60.0 "s")
    (markers "Place a marker at each silence" boolean #f)))

;; The durations the dialog showed last; the threshold is proposed anew from
;; each sound's levels.
(define %last-silence-values '())

;; The silences of the whole sound as the selection; with markers, one marker
;; at the start of each silence too, added as one edit that undo takes back.
(define (apply-silence-detection number levels node values)
  (let* ((silences (detect-silences levels node
                                    (assq-ref values 'threshold) (assq-ref values 'min-silence)
                                    (assq-ref values 'min-sound) (assq-ref values 'lead)
                                    (assq-ref values 'tail)))
         (starts (delete-duplicates
                  (sort (append-map (lambda (channel) (map car channel)) (selection-serialize silences)) <))))
    (log-message (format #f "Detect Silences: ~a silences ~s" (length starts) (selection-serialize silences))
                 "scm/analyze-menu.scm" 0 #:info)
    (cond ((null? starts)
           (set-selection number (new-selection))
           (show-analysis-result "Detect Silences" "No silence was found with these settings."))
          ((assq-ref values 'markers)
           ;; Onto the sound as it is now: an edit made while the levels
           ;; were measured stays.
           (apply-edit number "Detect Silences"
                       (sound-effect-add-markers (current-effect number)
                                                 (map (lambda (at) (cons at "Silence #")) starts))
                       silences))
          (else (set-selection number silences)))))

(define (detect-silences-dialog number node levels)
  (let* ((proposed (sound-level-threshold levels))
         (values (run-settings-dialog "Detect Silences" silence-fields
                                      (cons (cons 'threshold proposed) %last-silence-values)
                                      "The silences become the selection.")))
    (when values
      (set! %last-silence-values (alist-delete 'threshold values))
      (apply-silence-detection number levels node values))))

;; The levels of the whole sound are measured first; the dialog proposes a
;; threshold from them.
(define (detect-silences-in number)
  (let ((node (current-effect number)))
    (run-analysis number "Detect Silences" start-analyzing-sound-level node
                  (lambda (levels) (detect-silences-dialog number node levels)))))

;; ---------------------------------------------------------------- the menu

(define (analyze-menu)
  `(menu #:name "Analyze"
         #:items
         (,(document-item "Levels and Statistics..." #f show-statistics)
          ,(document-item "Identify Note" #f show-note)
          (separator)
          ,(document-item "Detect Silences..." #f detect-silences-in))))
