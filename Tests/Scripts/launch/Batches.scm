;;; Batch and effect-stack files: only the data forms are taken, nothing in
;;; them is evaluated, and installing waits for the user.

(setenv "XDG_CONFIG_HOME" (mkdtemp "/tmp/pn-batch-test-XXXXXX"))
(include "support/answers.scm")

(test-begin "batches")

(define batch-cases
  ;; name, file text, accepted?
  '(("gain then FLAC" "(batch (name \"louder\") (effects (gain 6)) (format flac (bit-depth . 16)))" #t)
    ("no effects, name from the file" "(batch (format wave))" #t)
    ("every effect" "(batch (effects (gain -3.5) (reverse) (remove-dc)) (format mp3 (bitrate . 192) (vbr . #f)))" #t)
    ("no format" "(batch (effects (gain 6)))" #f)
    ("unknown format" "(batch (format exe))" #f)
    ("a setting of the wrong kind" "(batch (format flac (bit-depth . \"16\")))" #f)
    ("unknown effect" "(batch (effects (system \"touch /tmp/pwned\")) (format wave))" #f)
    ("gain out of range" "(batch (effects (gain 1000)) (format wave))" #f)
    ("gain not a number" "(batch (effects (gain \"6\")) (format wave))" #f)
    ("a name that is a path" "(batch (name \"../../evil\") (format wave))" #f)
    ("a hidden name" "(batch (name \".profile\") (format wave))" #f)
    ("a field twice" "(batch (format wave) (format flac))" #f)
    ("unknown field" "(batch (format wave) (run \"x\"))" #f)
    ("code in the reader" "#.(begin (set-pref 'evaluated #t) '(batch (format wave)))" #f)
    ("a stack is not a batch" "(effect-stack (effects (gain 1)))" #f)
    ("two values" "(batch (format wave)) (batch (format flac))" #f)))

(for-each
 (lambda (case)
   (let ((name (car case)) (text (cadr case)) (accepted? (caddr case)))
     (test-group name
       (write-text (scratch "case.pnbatch") text)
       (test-equal accepted? (false-if-exception (and (read-batch (scratch "case.pnbatch")) #t)))
       (test-equal #f (get-pref 'evaluated)))))
 batch-cases)

(test-group "a batch's output goes beside its input under the batch's name"
  (write-text (scratch "louder.pnbatch") "(batch (name \"louder\") (effects (gain 6)) (format flac))")
  (test-equal (scratch "song-louder.flac")
              (batch-output-path (scratch "song.wav") (read-batch (scratch "louder.pnbatch")))))

;; What a batch says of an input that failed: the program's own errors by
;; their message, others as the handler prints them.
(for-each
 (lambda (case)
   (test-equal (car case) (cadr case) (error-text (caddr case) (cadddr case))))
 `(("an unreadable input" "Failed loading file \"/in/x.wav\": the file is empty."
    error-load-file ("load-file-effect" "Failed loading file \"~A\": ~A" ("/in/x.wav" "the file is empty.") #f))
   ("a Scheme error" "In procedure car: Wrong type argument in position 1 (expecting pair): 5"
    wrong-type-arg ("car" "Wrong type argument in position ~A (expecting ~A): ~S" (1 "pair" 5) (5)))
   ("a key of another shape" "Throw to key `odd' with args `(1 2)'." odd (1 2))))

;; Installing: a question first, the file only after "Install", and a file
;; that is refused reported without a question about installing it.
(define install-cases
  ;; name, installer, file name, text, answer, question, installed file, its effects
  `(("declined" ,install-batch "quiet.pnbatch" "(batch (name \"quiet\") (effects (gain -6)) (format wave))"
     #f "Install Batch?" "Batches/quiet.pnbatch" #f)
    ("accepted" ,install-batch "quiet.pnbatch" "(batch (name \"quiet\") (effects (gain -6)) (format wave))"
     #t "Install Batch?" "Batches/quiet.pnbatch" ((gain -6)))
    ("refused" ,install-batch "evil.pnbatch" "(batch (name \"evil\") (effects (system \"x\")) (format wave))"
     #t "Not Installed" "Batches/evil.pnbatch" #f)
    ("an effect stack" ,install-effect-stack "warm.stack"
     "(effect-stack (name \"warm\") (effects (gain -3) (remove-dc)))"
     #t "Install Effect Stack?" "Effect Stacks/warm.stack" ((gain -3) (remove-dc)))))

(for-each
 (lambda (case)
   (apply (lambda (name installer file text reply question installed effects)
            (test-group name
              (set! questions '())
              (set! answer reply)
              (write-text (scratch file) text)
              (installer (scratch file))
              (test-equal (list question) questions)
              (let ((path (string-append (current-prefs-folder) "/" installed)))
                (test-equal (and effects #t) (file-exists? path))
                (when effects
                  (test-equal effects
                              (assq-ref (parse-effect-file path (read-data-file path)
                                                           (if (string-suffix? ".stack" path) 'effect-stack 'batch))
                                        'effects))))))
          case))
 install-cases)

(test-group "an installed batch runs by its name"
  (test-equal (string-append (batches-folder) "/quiet.pnbatch") (batch-path-for "quiet")))

(test-group "names of installed batches stay inside their folder"
  (test-equal #f (batch-path-for "..")))

(test-end "batches")
