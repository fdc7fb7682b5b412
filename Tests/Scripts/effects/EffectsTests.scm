;;; The Effects menu: every node constructor the program offers is reached,
;;; every effect builds with its defaults, and an effect on a selection
;;; changes that selection alone, as sox's own gain does.

(load (string-append (dirname (current-filename)) "/support/files.scm"))

(test-begin "effects")

;; The node constructors the program offers, and for those the menu does not
;; show on their own, what uses them instead.
(define constructors
  '((amplify-effect) (fading-effect) (normalize-effect) (remove-dc-effect) (reverse-effect)
    (silence-effect) (repair-effect) (mix-effect) (merge-effect) (channel-extractor-effect)
    (frame-rate-convertion-effect) (frame-rate-changer-effect) (dirac-effect) (dirac-pitch-correction-effect)
    (remove-noise) (get-noise-profile) (wave-generator-effect) (load-file-effect)
    (extract-effect . "each region effect reads the selection through it")
    (combine-effect . "each region effect puts its result back through it")
    (deserialize-effect . "rebuilds saved documents, not an edit")
    (feeder-effect . "the player's read-ahead, not an edit")
    (stream-file-effect . "refuses every call")
    (amplify-effect-set-gain . "changes a node in place, outside the undo history")
    (dirac-effect-set-params . "changes a node in place, outside the undo history")
    (speech-recognition-effect . "the Speech menu's Transcribe")))

(define offered (append-map effect-entry-constructors effect-entries))

(test-group "every constructor is offered"
  (for-each (lambda (c)
              (test-assert (symbol->string (car c))
                (or (string? (cdr c)) (memq (car c) offered)))
              (test-assert (string-append (symbol->string (car c)) " is a procedure")
                (procedure? (module-ref (current-module) (car c)))))
            constructors))

(define tone (stereo-tone "tone.wav" "1"))
(define node (loaded tone))
(define other (stereo-tone "other.wav" "0.5"))
(define frames 44100)
(define middle (deserialize-selection '(((1000 . 5000)) ((1000 . 5000)))))

;; Mix In and Insert File need a file; every other effect runs on its defaults.
(define (default-values entry)
  (if (memq (effect-entry-id entry) '(mix-file insert-file)) `((path . ,other)) '()))

(test-group "each effect builds with its defaults"
  (for-each
   (lambda (entry)
     (for-each
      (lambda (sel where)
        (let ((name (string-append (symbol->string (effect-entry-id entry)) where)))
          (test-assert name
            (catch #t
              (lambda ()
                (let ((made (effect-node entry (default-values entry) node sel 2000)))
                  (and (test-process-node made)
                       (= (if (eq? (effect-entry-id entry) 'keep-channels) 1 2)
                          (sound-effect-channel-count made)))))
              (lambda (key . args) (format #t "~a: ~s ~s\n" name key args) #f)))))
      (list (new-selection) middle)
      '(", whole sound" ", selection")))
   effect-entries))

(test-group "menu entries"
  (let ((entries (effects-menu-entries)))
    (test-assert "(label shortcut thunk enabled) for each effect"
      (every (lambda (e) (and (string? (car e)) (or (not (cadr e)) (string? (cadr e))) (procedure? (caddr e))))
             (drop-right entries 1)))
    (test-equal "Gain…" (car (car entries)))
    (test-equal "plug-ins last, as a submenu" '("Plug-ins" submenu)
      (let ((p (last entries))) (list (car p) (cadr p))))))

(define (db->factor db) (expt 10.0 (/ db 20.0)))

;; (name gain-db selection-list form): what the dialog's OK applies, against
;; sox's gain over the same frames.
(define gain-cases
  `(("+6 dB on a range of both channels" 6.0 (((1000 . 5000)) ((1000 . 5000))))
    ("-6 dB on two ranges of the left channel" -6.0 (((100 . 900) (20000 . 30000)) ()))
    ("+6 dB on the whole sound (nothing selected)" 6.0 (() ()))))

(for-each
 (lambda (c)
   (let* ((name (car c)) (db (cadr c)) (ranges (caddr c))
          (made (effect-node (effect-entry-by-id 'gain) `((gain . ,db)) node (deserialize-selection ranges) 0))
          (ours (samples-16 (exported made "gain.wav" '(wave (bit-depth . 16)))))
          (source (samples-16 tone))
          (boosted (let ((path (scratch-file "sox-gain.wav")))
                     (run "sox" "-D" tone "-b" "16" path "gain" (number->string db))
                     (samples-16 path)))
          (whole (every null? ranges))
          (selected? (lambda (i)
                       (let ((channel (modulo i 2)) (frame (quotient i 2)))
                         (or whole (any (lambda (r) (and (<= (car r) frame) (< frame (cdr r))))
                                        (list-ref ranges channel)))))))
     (test-group name
       (test-equal "same length" (length source) (length ours))
       (test-equal "inside: sox's gain, within one step" 0
         (count (lambda (i o b) (and (selected? i) (> (abs (- o b)) 1))) (iota (length ours)) ours boosted))
       (test-equal "outside: the source's samples" 0
         (count (lambda (i o s) (and (not (selected? i)) (not (= o s)))) (iota (length ours)) ours source))
       (test-assert "twice (or half) as loud inside"
         (let ((peak-in (fold (lambda (i o m) (if (selected? i) (max m (abs o)) m)) 0 (iota (length ours)) ours))
               (peak-src (fold (lambda (i s m) (if (selected? i) (max m (abs s)) m)) 0 (iota (length source)) source)))
           (< (abs (- (/ peak-in peak-src) (db->factor db))) 0.01))))))
 gain-cases)

(test-group "an effect that changes time moves what follows"
  ;; Twice as fast over 8820 frames: 4410 frames shorter.
  (let ((made (effect-node (effect-entry-by-id 'pitch-speed) '((speed . 2.0)) node
                           (deserialize-selection '(((4410 . 13230)) ((4410 . 13230)))) 0)))
    (test-assert (test-process-node made))
    (test-assert (< (abs (- (sound-effect-frame-count made 0) (- frames 4410))) 64))))

(test-group "settings are held to their ranges"
  (let ((fields (effect-entry-fields (effect-entry-by-id 'gain))))
    (for-each (lambda (given expected)
                (test-equal (format #f "~s" given) `((gain . ,expected)) (fields-values fields `((gain . ,given)))))
              '("6" " -12.5 " 500 "loud" +nan.0 #f)
              '(6.0 -12.5 60.0 0.0 0.0 0.0))))

(test-group "typed numbers: a comma decimal reads, anything else unreadable is #f"
  (for-each (lambda (text expected) (test-equal text expected (text->field-number text)))
            '("1,5" " 1.5 " "-2" "1,5,0" "1.000,5" "12x" "" "+inf.0" "+nan.0" "abc")
            '(1.5 1.5 -2 #f #f #f #f #f #f #f))
  (let ((fields (effect-entry-fields (effect-entry-by-id 'gain))))
    (test-equal "1,5 dB" '((gain . 1.5)) (fields-values fields '((gain . "1,5"))))))

(test-group "channel lists"
  (for-each (lambda (text expected) (test-equal text expected (parse-channel-list text 2)))
            '("1" "2 1" "1,2" "3" "" "x")
            '((0) (1 0) (0 1) (0) (0) (0))))

(remove-scratch)
(test-end "effects")
