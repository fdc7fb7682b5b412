;;; What the probes of the plug-in files found, as kept between runs: written
;;; whole into the per-user cache folder and read back as written (names of
;;; any script), a damaged or foreign file is set aside for a full probe, and
;;; a plug-in file that changed is probed again. The menu's labels tell alike
;;; names apart.

(load (string-append (dirname (current-filename)) "/support/files.scm"))

(test-begin "plug-in scan")

(setenv "XDG_CACHE_HOME" (scratch-file "cache"))

(define (scan-entries)
  (sort (hash-map->list cons %plugin-scan) (lambda (a b) (string<? (car a) (car b)))))

(define library (scratch-file "Echo.so"))
(call-with-output-file library (lambda (port) (display "not really a library" port)))

(test-group "kept and read back"
  (hash-clear! %plugin-scan)
  (hash-set! %plugin-scan library
             (cons (plugin-file-stamp library)
                   (list (probe-record->offer 'vst2 '((path . "x") (vendor . "Ünï Co") (name . "Écho «2»") (id . -7))))))
  (hash-set! %plugin-scan (scratch-file "Crashes.so") (cons '(1 2 3) '()))
  (let ((kept (scan-entries)))
    (save-plugin-scan)
    (test-assert "in the cache folder" (file-exists? (scratch-file "cache/peltrane/plugin-scan.scm")))
    (hash-clear! %plugin-scan)
    (load-plugin-scan)
    (test-equal "read back as written" kept (scan-entries))
    (test-equal "a shell member's id as text" "-7"
      (assq-ref (car (cdr (hash-ref %plugin-scan library))) 'id))))

(test-group "a changed file is stale"
  (test-assert "unchanged" (equal? (car (hash-ref %plugin-scan library)) (plugin-file-stamp library)))
  (call-with-output-file library (lambda (port) (display "a longer build of the same library" port)))
  (test-assert "changed" (not (equal? (car (hash-ref %plugin-scan library)) (plugin-file-stamp library)))))

(test-group "damaged files are set aside"
  (for-each
   (lambda (text)
     (call-with-output-file (scratch-file "cache/peltrane/plugin-scan.scm") (lambda (port) (display text port)))
     (hash-clear! %plugin-scan)
     (test-equal text '() (begin (load-plugin-scan) (scan-entries))))
   '("(plugin-scan 1 ((\"/a.so\" (1 2 3) (((kind . vst2))))" ; cut short
     "(plugin-scan 99 ())" ; a later format
     "#.(system \"touch evaluated\")"
     "(plugin-scan 1 ((\"/a.so\" (1 2 3) (((kind . lv2) (vendor . \"\") (name . \"\") (id . \"\"))))))"))
  (test-assert "nothing evaluated" (not (file-exists? "evaluated"))))

(test-equal "alike labels get their kind, then their file"
  '("Stand-in (A.so)" "Stand-in (B.so)" "Gain (VST2)" "Gain (VST3)" "Solo")
  (plugin-group-labels (list (list "g" "Stand-in" 'vst2 "/p/A.so" #f) (list "g" "Stand-in" 'vst2 "/p/B.so" #f)
                             (list "g" "Gain" 'vst2 "/p/G.so" #f) (list "g" "Gain" 'vst3 "/p/G.vst3" #f)
                             (list "g" "Solo" 'vst3 "/p/S.vst3" #f))))

(delete-file (scratch-file "cache/peltrane/plugin-scan.scm"))
(rmdir (scratch-file "cache/peltrane"))
(rmdir (scratch-file "cache"))
(remove-scratch)
(test-end "plug-in scan")
