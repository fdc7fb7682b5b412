;;; Batch and effect-stack files: only the data forms are taken, nothing in
;;; them is evaluated, and installing waits for the user.

(setenv "XDG_CONFIG_HOME" (mkdtemp "/tmp/pn-batch-test-XXXXXX"))
(define folder (mkdtemp "/tmp/pn-batch-files-XXXXXX"))
(define (scratch name) (string-append folder "/" name))
(define (write-text path text) (call-with-output-file path (lambda (port) (display text port))))

(define questions '())
(define answer #t)
(set-ask-to-confirm!
      (lambda (title description button on-yes)
        (set! questions (cons title questions))
        (when answer (on-yes))))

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

(define (installed name) (string-append (batches-folder) "/" name ".pnbatch"))

(test-group "installing asks first and keeps the file when declined"
  (set! questions '())
  (set! answer #f)
  (write-text (scratch "quiet.pnbatch") "(batch (name \"quiet\") (effects (gain -6)) (format wave))")
  (install-batch (scratch "quiet.pnbatch"))
  (test-equal '("Install Batch?") questions)
  (test-equal #f (file-exists? (installed "quiet"))))

(test-group "an accepted batch is installed and runs by its name"
  (set! questions '())
  (set! answer #t)
  (install-batch (scratch "quiet.pnbatch"))
  (test-equal '("Install Batch?") questions)
  (test-equal (installed "quiet") (batch-path-for "quiet"))
  (test-equal '(gain -6) (car (assq-ref (read-batch (installed "quiet")) 'effects))))

(test-group "a refused batch is reported, not installed"
  (set! questions '())
  (write-text (scratch "evil.pnbatch") "(batch (name \"evil\") (effects (system \"x\")) (format wave))")
  (install-batch (scratch "evil.pnbatch"))
  (test-equal '("Not Installed") questions)
  (test-equal #f (file-exists? (installed "evil"))))

(test-group "effect stacks"
  (set! questions '())
  (set! answer #t)
  (write-text (scratch "warm.stack") "(effect-stack (name \"warm\") (effects (gain -3) (remove-dc)))")
  (install-effect-stack (scratch "warm.stack"))
  (test-equal '("Install Effect Stack?") questions)
  (test-equal '((gain -3) (remove-dc))
              (assq-ref (read-effect-stack (string-append (effect-stacks-folder) "/warm.stack")) 'effects)))

(test-group "names of installed batches stay inside their folder"
  (test-equal #f (batch-path-for "..")))

(test-end "batches")
