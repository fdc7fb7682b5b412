;;; The analyses: per-channel statistics against sox's stats and ffmpeg's
;;; loudness meter, background tasks with their observers on the main thread,
;;; cancellation and destruction, sound levels with their numbered store and
;;; silences, the pitch of sox sines and the ID3v1 genre names.

(use-modules (ice-9 ftw) (ice-9 regex) (ice-9 textual-ports) (srfi srfi-1))

(load (string-append (dirname (current-filename)) "/support/raised.scm"))
(load (string-append (dirname (current-filename)) "/support/fixtures.scm"))

(define -inf (- (inf)))
(define (near? a b tolerance) (<= (abs (- a b)) tolerance))
(define (close-lists? a b tolerance) (and (= (length a) (length b)) (every (lambda (x y) (near? x y tolerance)) a b)))

;; The names of the process's threads.
(define (thread-names)
  (filter-map (lambda (task)
                (and (not (member task '("." "..")))
                     (false-if-exception
                      (string-trim-right
                       (call-with-input-file (string-append "/proc/self/task/" task "/comm") get-string-all)))))
              (or (scandir "/proc/self/task") '())))

;; Pumps the main loop until the thunk holds (at most `seconds`).
(define (pump-until thunk seconds) (pump-main-loop-until thunk seconds))
(define (pump-for seconds) (pump-main-loop-until (const #f) seconds))
(pump-for 0)

;; An observer that keeps every call as (value . on-main-thread?).
(define (recorder)
  (let ((calls '()))
    (values (lambda (value) (set! calls (cons (cons value (on-main-thread?)) calls)))
            (lambda () (reverse calls)))))
(define (final-value calls) (and (pair? calls) (car (last calls))))
(define (progress-calls calls) (filter (lambda (c) (real? (car c))) calls))

(define stereo
  (sox-file "stereo.wav" '("-r" "48000" "-c" "2" "-b" "16")
            '("synth" "60" "sine" "440" "pinknoise" "tremolo" "0.5" "60" "gain" "-3" "dcshift" "0.01")))
(define stereo-node (test-sound-file-node stereo))

(test-begin "analyses")

;; Before anything else stores records: the first key of the process is 1.
(test-group "the numbered store"
  (let* ((record (new-sound-level-analyze))
         (first (store-sound-level-analyze record))
         (second (store-sound-level-analyze record)))
    (test-equal '(1 2) (list first second))
    (test-equal '() (assertions-during (lambda () (release-sound-level-analyze first))))
    (test-equal "an unknown key gets the empty record and one report"
      '("soundLevelAnalyzeStore.find(num) != soundLevelAnalyzeStore.end()")
      (assertions-during (lambda () (test-equal 0.0 (sound-level-threshold (get-sound-level-analyze 999))))))
    (test-equal "the lookup stored it" '() (assertions-during (lambda () (release-sound-level-analyze 999))))
    (test-equal "releasing an unknown key reports and changes nothing"
      '("soundLevelAnalyzeStore.find(num) != soundLevelAnalyzeStore.end()")
      (assertions-during (lambda () (release-sound-level-analyze first))))
    (test-equal '() (assertions-during (lambda () (release-sound-level-analyze second))))
    (test-equal "invalid null reference for argument 1 of type 'sound_level_analyze const &'"
      (raised-message (lambda () (store-sound-level-analyze '()))))))

;; sox's stats per channel: (dc min max peak-dB rms-dB) for each channel.
(define (sox-stats path channels)
  (let ((text (tool-output (list "sox" path "-n" "stats"))))
    (map (lambda (c)
           (map (lambda (label)
                  (let ((m (string-match (string-append label " +([^\n]*)") text)))
                    (string->number (list-ref (string-tokenize (match:substring m 1)) (+ c 1)))))
                '("DC offset" "Min level" "Max level" "Pk lev dB" "RMS lev dB")))
         (iota channels))))

;; ffmpeg's integrated loudness of one channel, in LUFS.
(define (ebur128-loudness path channel)
  (let* ((filter (string-append "pan=mono|c0=c" (number->string channel) ",ebur128"))
         (text (tool-output (list "ffmpeg" "-nostats" "-hide_banner" "-i" path "-af" filter "-f" "null" "-")))
         (m (string-match "Integrated loudness:[^I]*I: +([-0-9.]+) LUFS" text)))
    (string->number (match:substring m 1))))

(test-group "analyze beside sox and ffmpeg"
  (let ((result (analyze stereo-node)))
    (test-equal 2 (length result))
    (for-each
     (lambda (c items stats)
       (let ((name (lambda (what) (string-append "channel " (number->string c) " " what))))
         (test-equal (name "items") 11 (length items))
         (test-assert (name "min") (near? (list-ref items 0) (list-ref stats 1) 1e-6))
         (test-assert (name "max") (near? (list-ref items 1) (list-ref stats 2) 1e-6))
         (test-assert (name "peak dB") (near? (list-ref items 2) (list-ref stats 3) 0.01))
         (test-assert (name "DC") (near? (list-ref items 4) (list-ref stats 0) 1e-6))
         (test-assert (name "RMS dB") (near? (list-ref items 6) (list-ref stats 4) 0.01))
         (test-assert (name "loudness") (near? (list-ref items 5) (ebur128-loudness stereo c) 0.1))
         (test-assert (name "true peak at least the peak") (>= (+ (list-ref items 3) 0.01) (list-ref items 2)))
         (test-assert (name "windows") (and (= 10 (length (list-ref items 7))) (= 10 (length (list-ref items 8)))))
         (test-assert (name "quietest window below the loudest")
           (every <= (list-ref items 7) (list-ref items 8)))
         (test-assert (name "exact counts") (and (exact-integer? (list-ref items 9)) (exact-integer? (list-ref items 10))))))
     '(0 1) result (sox-stats stereo 2))))

(test-group "analyze edge cases"
  (let ((silence (sox-node "silence.wav" '("-r" "8000" "-c" "1" "-b" "16") '("trim" "0" "0.1")))
        ;; 300 samples at full scale either way among 400
        (square (samples-node "square.wav" 'int16 8000 1
                              (append (make-list 100 32767) (make-list 100 1000) (make-list 200 -32768))))
        (slow-sine (sox-node "peak.wav" '("-r" "8000" "-c" "1" "-e" "floating-point" "-b" "32")
                             '("synth" "1" "sine" "1")))
        (short (sox-node "short.wav" '("-r" "8000" "-c" "1" "-b" "16") '("synth" "0.003" "sine" "1000"))))
    (let ((items (car (analyze silence))))
      (test-equal "silence: every level is -inf" (make-list 4 -inf)
        (map (lambda (i) (list-ref items i)) '(2 3 5 6)))
      (test-equal (make-list 20 -inf) (append (list-ref items 7) (list-ref items 8))))
    (let ((items (car (analyze stereo-node #t))))
      (test-equal "peaks only: no loudness, RMS or windows" (list -inf -inf -inf)
        (map (lambda (i) (list-ref items i)) '(3 5 6)))
      (test-equal (make-list 20 -inf) (append (list-ref items 7) (list-ref items 8)))
      (test-assert (near? (list-ref items 0) (list-ref (car (sox-stats stereo 2)) 1) 1e-6)))
    (test-equal "full-scale samples of 16 bits" 300 (list-ref (car (analyze square)) 9))
    (test-equal "the peak of a 1 Hz sine is a quarter second in" 2000 (list-ref (car (analyze slow-sine)) 10))
    (let ((items (car (analyze short))))
      (test-equal "windows longer than the sound give the overall RMS" (make-list 20 (list-ref items 6))
        (append (list-ref items 7) (list-ref items 8))))
    (test-equal "no channels" '() (assertions-during (lambda () (test-equal '() (analyze (test-silence-node '() 8000.0))))))
    (test-equal "No matching method for generic function `analyze'" (raised-message (lambda () (analyze))))
    (test-equal "No matching method for generic function `analyze'" (raised-message (lambda () (analyze silence 1))))
    (test-equal 'wrong-number-of-args (raised-key (lambda () (analyze silence #t #t))))))

(test-group "start-analyzing: progress, then the list, on the main thread"
  (call-with-values recorder
    (lambda (observe calls)
      (let* ((started (get-internal-real-time))
             (task (start-analyzing stereo-node observe))
             (done (pump-until (lambda () (pair? (final-value (calls)))) 120))
             (seconds (/ (- (get-internal-real-time) started) internal-time-units-per-second))
             (all (calls))
             (progress (progress-calls all)))
        (test-assert done)
        (test-assert "a background_task handle" (not (null? task)))
        (test-assert "every call on the main thread" (every cdr all))
        (test-equal "reals, then one result" (- (length all) 1) (length progress))
        (test-assert "fractions rise within [0, 1]"
          (let ((fractions (map car progress))) (and (every (lambda (f) (<= 0 f 1)) fractions)
                                                     (equal? fractions (sort fractions <)))))
        (test-assert "at most one progress notice per 1/60 s" (<= (length progress) (+ 1 (* 60 seconds))))
        (test-assert "some progress on a minute of sound" (pair? progress))
        (test-equal "the same as analyze" (analyze stereo-node) (final-value all))
        (delete-background-task task)))))

(test-group "start-analyzing peaks only and its refusals"
  (call-with-values recorder
    (lambda (observe calls)
      (let ((task (start-analyzing stereo-node observe #t)))
        (test-assert (pump-until (lambda () (pair? (final-value (calls)))) 120))
        (test-equal (analyze stereo-node #t) (final-value (calls)))
        (delete-background-task task))))
  (test-equal "No matching method for generic function `start_analyzing'"
    (raised-message (lambda () (start-analyzing stereo-node))))
  (test-equal "No matching method for generic function `start_analyzing'"
    (raised-message (lambda () (start-analyzing stereo-node (lambda (x) x) 1))))
  (test-equal 'wrong-number-of-args (raised-key (lambda () (start-analyzing stereo-node car #t #t)))))

(test-group "cancel silences the observer, even with a notice posted"
  (call-with-values recorder
    (lambda (observe calls)
      (let ((task (start-analyzing stereo-node observe)))
        (test-assert (pump-until (lambda () (pair? (calls))) 60))
        (test-assert "the worker is named after its task" (member "AnalyzeTask" (thread-names)))
        ;; Without pumping, until the worker has posted another notice.
        (let wait ((i 0))
          (unless (or (main-loop-pending?) (= i 500))
            (usleep 10000)
            (wait (+ i 1))))
        (test-assert "a notice waits" (main-loop-pending?))
        (let ((heard (length (calls))))
          (background-task-cancel-task task)
          (background-task-cancel-task task)
          (pump-for 0.5)
          (test-equal heard (length (calls))))
        (delete-background-task task)
        (test-assert "deleting joined the worker" (not (member "AnalyzeTask" (thread-names))))))))

(test-group "deleting the last handle of a running analysis"
  (call-with-values recorder
    (lambda (observe calls)
      (let ((task (start-analyzing stereo-node observe)))
        (test-assert (pump-until (lambda () (pair? (calls))) 60))
        (let ((heard (length (calls))))
          (delete-background-task task)
          (test-assert "the worker has ended" (not (member "AnalyzeTask" (thread-names))))
          (pump-for 0.3)
          (test-equal heard (length (calls))))))))

(test-group "a sound-level task runs to its end; deleting waits for it"
  (call-with-values recorder
    (lambda (observe calls)
      (let ((task (start-analyzing-sound-level stereo-node observe)))
        (background-task-cancel-task task)
        (delete-background-task task)
        (test-assert (not (member "SoundLevelTask" (thread-names))))
        (pump-for 0.2)
        (test-equal '() (calls))))))

(test-group "a node that cannot be read gives #f and one error line"
  (call-with-values recorder
    (lambda (observe calls)
      (clear-captured-log)
      (let ((task (start-analyzing (test-failing-node 1 8000.0 100) observe)))
        (test-assert (pump-until (lambda () (pair? (calls))) 30))
        (test-equal '((#f . #t)) (calls))
        (test-equal 1 (length (filter (lambda (line) (string-contains line "the test node cannot be read"))
                                      (captured-log))))
        (delete-background-task task)))))

(test-group "collected handles are destroyed on the main thread"
  ;; The collector finalises on its own schedule and may keep a few alive.
  (for-each (lambda (i) (test-recording-task)) (iota 200))
  (test-assert (pump-until (lambda () (gc) (>= (length (test-task-destructions)) 100)) 30))
  (test-assert (every identity (test-task-destructions))))

(test-group "background_task handles"
  (test-equal "invalid null reference for argument 1 of type 'boost::shared_ptr< CancelableTask > const &'"
    (raised-message (lambda () (new-background-task '()))))
  (let ((task (test-recording-task)))
    (background-task-cancel-task task)
    (delete-background-task task)
    (test-equal 'wrong-type-arg (raised-key (lambda () (background-task-cancel-task task))))))

;; Tone, silence, tone, silence, tone: the gaps at [0.5, 0.8) and [1.3, 1.7) s.
;; At -20 dBFS the weighting filter's ringing after each tone stays below the
;; -40 dB threshold.
(define gaps
  (sox-node "gaps.wav" '("-r" "48000" "-c" "1" "-b" "16")
            '("synth" "1.5" "sine" "1000" "vol" "0.1" "pad" "0.3@0.5" "0.4@1.0")))
(define (silences-of levels node) (selection-serialize (detect-silences levels node -40.0 0.1 0.1 0.0 0.0)))
(define (ranges-near? expected actual tolerance)
  (and (= (length expected) (length actual))
       (every (lambda (e a) (and (near? (car e) (car a) tolerance) (near? (cdr e) (cdr a) tolerance))) expected actual)))

(test-group "sound levels and silences"
  (let* ((levels (analyze-sound-level gaps))
         (silences (silences-of levels gaps))
         (gap-ranges '((24000 . 38400) (62400 . 81600))))
    (test-assert (format #f "each gap within a 10 ms block: ~s" silences)
      (ranges-near? gap-ranges (car silences) 480))
    (test-assert "on a stereo node, a mono record's ranges on both channels"
      (let ((both (silences-of levels stereo-node)))
        (and (= 2 (length both)) (equal? (car both) (cadr both)) (ranges-near? gap-ranges (car both) 480))))
    (test-equal "a lead and a tail narrow the silences"
      (map (lambda (r) (cons (+ (car r) 4800) (- (cdr r) 2400))) (car silences))
      (car (selection-serialize (detect-silences levels gaps -40.0 0.1 0.1 0.05 0.1)))))
  (let ((loud (sox-file "loud.wav" '("-r" "48000" "-c" "1" "-b" "16") '("synth" "1" "sine" "1000" "vol" "0.1")))
        (soft (sox-file "soft.wav" '("-r" "48000" "-c" "1" "-b" "16") '("synth" "1" "sine" "1000" "vol" "0.001"))))
    (run "sox" loud soft (fixture-path "two-levels.wav"))
    ;; A 1 kHz tone 20 and 60 dB below full scale: about -22 and -62 dB a block.
    (test-assert "the threshold lies midway between two levels"
      (near? (sound-level-threshold (analyze-sound-level (test-sound-file-node (in-fixture-dir "two-levels.wav")))) -42 2)))
  (let ((empty (new-sound-level-analyze)))
    (test-equal "no levels: 0 dB" 0.0 (sound-level-threshold empty))
    (test-equal "no levels: no silence" '(() ()) (selection-serialize (detect-silences empty stereo-node -60.0 0.1 0.1 0.0 0.0)))
    (delete-sound-level-analyze empty)))

(test-group "start-analyzing-sound-level"
  (call-with-values recorder
    (lambda (observe calls)
      (let ((task (start-analyzing-sound-level gaps observe)))
        (test-assert (pump-until (lambda () (let ((v (final-value (calls)))) (and v (not (real? v))))) 60))
        (test-assert (every cdr (calls)))
        (test-assert (every real? (map car (drop-right (calls) 1))))
        (let ((record (final-value (calls))))
          (test-equal (silences-of (analyze-sound-level gaps) gaps) (silences-of record gaps)))
        (delete-background-task task)))))

(test-group "identify-note on sox sines"
  (for-each
   (lambda (c)
     (let* ((frequency (car c))
            (node (sox-node (string-append "note" (number->string frequency) ".wav") '("-r" "44100" "-c" "1" "-b" "16")
                            (list "synth" "1.5" "sine" (number->string frequency))))
            (found (identify-note node)))
       (test-equal (format #f "~a Hz" frequency) (cadr c) (and found (cdr found)))
       (test-assert (format #f "~a Hz in Hz" frequency) (and found (near? (car found) frequency (* 0.03 frequency))))))
   '((110 45) (220 57) (440 69) (880 81) (1760 93)))
  (test-equal "silence has no note" #f
    (identify-note (sox-node "quiet.wav" '("-r" "44100" "-c" "1" "-b" "16") '("trim" "0" "1.5"))))
  (test-equal "invalid null reference for argument 1 of type 'sound_effect const &'"
    (raised-message (lambda () (identify-note '())))))

;; eyeD3's table of the ID3v1 names and their extensions, "  N: name" in
;; columns; TagLib spells these differently.
(define taglib-spellings
  '((29 . "Jazz-Funk") (40 . "Alternative Rock") (59 . "Gangsta") (62 . "Pop/Funk") (81 . "Folk Rock")
    (85 . "Bebop") (90 . "Avant-garde") (125 . "Dancehall") (129 . "Hardcore Techno") (132 . "Britpop")
    (133 . "Worldbeat") (146 . "Jpop")))
(define (eyed3-genres)
  (let* ((text (regexp-substitute/global #f "  +" (tool-output '("eyeD3" "--plugin" "genres")) 'pre "\t" 'post))
         (entries (filter-map (lambda (field)
                                (let ((m (string-match "^ *([0-9]+): (.+)$" field)))
                                  (and m (cons (string->number (match:substring m 1)) (string-trim-right (match:substring m 2))))))
                              (append-map (lambda (line) (string-split line #\tab)) (string-split text #\newline)))))
    (map (lambda (i) (or (assv-ref taglib-spellings i) (assv-ref entries i))) (iota (length entries)))))

(test-group "genre-list"
  (let ((genres (genre-list)))
    (test-assert (every string? genres))
    (test-equal (eyed3-genres) genres)))

(test-end "analyses")
(remove-fixtures)
