;;; Recognition from the scripts: the fixed platform answers, the engines and
;;; their models over the tests' stand-in libraries, installing models from a
;;; loopback server with progress and cancellation, and a transcription node
;;; over speech that espeak-ng rendered.

(use-modules (srfi srfi-1))

(define here (dirname (current-filename)))
(load (string-append here "/support/raised.scm"))
(load (string-append here "/support/speech.scm"))

;; Before any engine looks for its library or its models.
(define scratch (test-scratch-folder))
(setenv "PELTRANE_WHISPER_LIBRARY" (test-whisper-stand-in))
(setenv "PELTRANE_SHERPA_LIBRARY" (test-sherpa-stand-in))
(define whisper-script (string-append scratch "/whisper-script"))
(setenv "PN_WHISPER_STANDIN_SCRIPT" whisper-script)
(setenv "PN_WHISPER_STANDIN_RECORD" (string-append scratch "/whisper-record"))

(define (write-file path text)
  (call-with-output-file path (lambda (port) (display text port))))

(test-begin "speech recognition")

(test-group "fixed answers"
  (test-equal '() (speech-recognition-locales))
  (test-equal #f (is-locale-supported-on-device "en-US"))
  (test-equal 'wrong-type-arg (raised-key (lambda () (is-locale-supported-on-device 'en))))
  (test-equal 'authorized (speech-recognition-auth-status))
  (let ((calls '()))
    (speech-recognition-request-auth (lambda (status) (set! calls (cons status calls))))
    (test-equal "called once, before returning" '(authorized) calls))
  (clear-captured-log)
  (test-equal "a procedure that fails is only logged" 'returned
    (raised (lambda () (speech-recognition-request-auth (lambda (status) (error "refused" status)))))))

(define engines '("Whisper" "Zipformer" "Nemotron" "Parakeet"))

(test-group "engines"
  (test-equal engines (speech-recognizer-engines))
  (for-each
   (lambda (name)
     (test-group name
       (test-assert (speech-recognizer-engine-available name))
       (test-equal "" (speech-recognizer-engine-unavailable-reason name))
       (test-assert (speech-recognizer-engine-has-downloadable-models name))
       (test-assert (speech-recognizer-engine-can-delete-models name))
       (test-assert (pair? (speech-recognizer-engine-models name)))))
   engines)
  ;; Names compare byte for byte.
  (for-each
   (lambda (name)
     (test-group (string-append "unknown " name)
       (test-equal #f (speech-recognizer-engine-available name))
       (test-equal "" (speech-recognizer-engine-unavailable-reason name))
       (test-equal #f (speech-recognizer-engine-has-downloadable-models name))
       (test-equal #f (speech-recognizer-engine-can-delete-models name))
       (test-equal "" (speech-recognizer-engine-models-folder name))
       (test-equal '() (speech-recognizer-engine-models name))))
   '("parakeet" "Parakeet " ""))
  (test-equal (string-append scratch "/data/Peltrane/Whisper") (speech-recognizer-engine-models-folder "Whisper"))
  (test-equal (string-append scratch "/data/Peltrane/SherpaModels") (speech-recognizer-engine-models-folder "Parakeet"))
  (let ((models (speech-recognizer-engine-models "Whisper")))
    (test-equal 12 (length models))
    (test-equal '("whisper-tiny.en" "Tiny English Only" "75M" #t #t) (car models))
    (test-equal '("whisper-large-v3-turbo" "Large V3 Turbo" "1.5G" #t #t) (last models)))
  (test-assert "Parakeet's models are offline only"
    (every (lambda (m) (and (list-ref m 3) (not (list-ref m 4)))) (speech-recognizer-engine-models "Parakeet")))
  (test-assert "Zipformer's are real-time only"
    (every (lambda (m) (and (not (list-ref m 3)) (list-ref m 4))) (speech-recognizer-engine-models "Zipformer")))
  (test-equal 'returned (raised (lambda () (speech-recognizer-selected-models-changed "" "")))))

;; (procedure whisper-small whisper-medium.en a model no engine accepts)
(test-group "models"
  (for-each
   (lambda (c)
     (let ((procedure (car c)))
       (for-each (lambda (model expected)
                   (test-equal (format #f "~a ~a" (procedure-name procedure) model) expected (procedure model)))
                 '("whisper-small" "whisper-medium.en" "nobody-model")
                 (cdr c))))
   `((,speech-recognizer-model-supports-vad #t #t #f)
     (,speech-recognizer-model-requires-auth #f #f #f)
     (,speech-recognizer-model-reports-install-progress #t #t #t)
     (,speech-recognizer-model-can-cancel-install #t #t #t)
     (,speech-recognizer-model-language-configurable #t #t #f)
     (,speech-recognizer-model-languages
      (("auto" . "Automatic") ("en" . "English") ("de" . "German") ("ht" . "Haitian Creole") ("es" . "Spanish"))
      (("en" . "English"))
      ())
     (,speech-recognizer-model-default-language "auto" "en" "")
     (,speech-recognizer-model-installed #f #f #f)
     (,speech-recognizer-delete-model #f #f #f))))

;; The model server: a folder of files on 127.0.0.1.
(define served (string-append scratch "/served"))
(run "mkdir" "-p" (string-append served "/download/whisper"))
(define (served-file name) (string-append served "/download/whisper/" name))
(run "sox" "-n" "-r" "44100" "-c" "2" "-t" "wav" (served-file "tiny.en") "synth" "30" "sine" "440")
(run "sox" "-n" "-r" "44100" "-c" "2" "-t" "wav" (served-file "base.en") "synth" "30" "sine" "440")
(setenv "PELTRANE_MODEL_SERVER" (test-start-model-server served))

;; What an installation reported: progress as (fraction . text) and done as (ok message).
(define (install model answer)
  (let ((progress '()) (done '()))
    (speech-recognizer-install-model
     model
     (lambda (fraction text) (set! progress (cons (cons fraction text) progress)) (answer fraction text))
     (lambda (ok message) (set! done (cons (list ok message) done))))
    (lambda (what) (if (eq? what 'progress) (reverse progress) (reverse done)))))

(define (rising? fractions)
  (or (null? fractions) (null? (cdr fractions))
      (and (<= (car fractions) (cadr fractions)) (rising? (cdr fractions)))))

(test-group "installing a model"
  (let ((report (install "whisper-tiny.en" (lambda (fraction text) #t))))
    (test-assert (test-run-until (lambda () (pair? (report 'done))) 30000))
    (test-equal '((#t "")) (report 'done))
    (test-assert "several progress calls" (> (length (report 'progress)) 1))
    (test-assert "rising fractions" (rising? (map car (report 'progress))))
    (test-equal 1.0 (car (last (report 'progress))))
    (test-assert (every (lambda (p) (and (inexact? (car p)) (string=? "Downloading..." (cdr p)))) (report 'progress)))
    (test-equal #t (speech-recognizer-model-installed "whisper-tiny.en"))
    (test-equal #f (speech-recognizer-model-installed "whisper-base.en")))
  (test-equal "a model no engine accepts calls neither procedure" 'returned
    (raised (lambda ()
              (speech-recognizer-install-model "nobody-model" (lambda args (error "progress" args))
                                               (lambda args (error "done" args)))
              (test-run-for 200))))
  ;; Cancelled while downloading: no done call, nothing kept.
  (for-each
   (lambda (c)
     (clear-captured-log)
     (let ((report (install "whisper-base.en" (cadr c))))
       (test-assert (car c) (test-run-until (lambda () (pair? (report 'progress))) 30000))
       (test-run-for 500)
       (test-equal (car c) '() (report 'done))
       (test-equal (car c) 1 (length (report 'progress)))
       (test-equal (car c) #f (speech-recognizer-model-installed "whisper-base.en"))))
   `(("a progress procedure answering #f" ,(lambda (fraction text) #f))
     ("a progress procedure that raises" ,(lambda (fraction text) (error "no more")))))
  (test-assert "the error was reported by the scripts' handler"
    (any (lambda (line) (and (string-contains line "Scheme error") (string-contains line "no more"))) (error-lines))))

(test-group "cancelled while unpacking a sherpa model"
  (let* ((source (string-append scratch "/archive-source"))
         (top (string-append source "/top"))
         (archive (served-file "parakeet-fixture")))
    (run "mkdir" "-p" top)
    (run "dd" "if=/dev/urandom" (string-append "of=" top "/encoder.int8.onnx") "bs=1000000" "count=2" "status=none")
    (for-each (lambda (name) (write-file (string-append top "/" name) name))
              '("decoder.int8.onnx" "joiner.int8.onnx" "tokens.txt"))
    (run "tar" "-cjf" archive "-C" source "top")
    (test-sherpa-rows (list (cons "parakeet-fixture" (stat:size (stat archive)))))
    (let ((report (install "parakeet-fixture"
                           (lambda (fraction text) (not (and (string=? text "Extracting...") (> fraction 0.5)))))))
      (test-assert (test-run-until (lambda () (pair? (report 'done))) 30000))
      (test-run-for 200)
      (test-equal '((#f "cancelled")) (report 'done))
      (test-equal "Extracting..." (cdr (last (report 'progress))))
      (test-equal #f (speech-recognizer-model-installed "parakeet-fixture")))))

(test-stop-model-server)

(test-group "a transcription node"
  (let* ((wav (string-append scratch "/speech.wav"))
         (_ (run "espeak-ng" "-v" "gmw/en-US" "-w" wav "Hello there, world."))
         (speech (test-sound-file-node wav))
         (frames (sound-effect-frame-count speech 0)))
    ;; Times in 10 ms: the stand-in's words as whisper would have timed them.
    (write-file whisper-script "segment 10 60 20 Hello\nsegment 60 100 70 there,\nsegment 100 150 110 world.\n")
    (test-equal "invalid null reference for argument 1 of type 'sound_effect const &'"
      (raised-message (lambda () (speech-recognition-effect '() "whisper-tiny.en" #f ""))))
    (let ((node (speech-recognition-effect speech "whisper-tiny.en" #f "")))
      (test-equal '() (sound-effect-list-speech-markers node))
      (test-assert (test-process-node node))
      (let ((markers (sound-effect-list-speech-markers node)))
        (test-equal 3 (length markers))
        (test-assert "speech markers inside the node"
          (every (lambda (m) (and (<= 0 (car m)) (< (car m) frames)
                                  (string-prefix? "\"" (cdr m))))
                 markers))
        (test-assert "in time order" (rising? (map car markers)))))))

(test-group "deleting a model"
  (test-equal #t (speech-recognizer-delete-model "whisper-tiny.en"))
  (test-equal #f (speech-recognizer-model-installed "whisper-tiny.en")))

(test-end "speech recognition")
