;;; Every procedure of the list in Tests/Scripts/procedures.txt is defined by
;;; the scripts or by the program's own module. Names of other parts of the
;;; scripts are listed when missing; only this part's missing names fail.

(use-modules (srfi srfi-1) (ice-9 rdelim))

(define (read-lines path)
  (call-with-input-file path
    (lambda (port)
      (let loop ((lines '()))
        (let ((line (read-line port)))
          (if (eof-object? line) (reverse lines) (loop (cons line lines))))))))

(define (split-tab line)
  (let ((tab (string-index line #\tab)))
    (and tab (list (substring line 0 tab) (substring line (+ tab 1))))))

(define listed
  (filter-map (lambda (line) (and (not (string-prefix? "#" line)) (split-tab line)))
              (read-lines (getenv "PN_SCRIPT_PROCEDURES"))))

;; The program's module is defined whole only in the program; its table lists
;; every name it will hold.
(define native-names
  (filter-map (lambda (line)
                (let ((fields (string-split line #\tab)))
                  (and (> (length fields) 3) (list-ref fields 3))))
              (read-lines (getenv "PN_NATIVE_PROCEDURES"))))

(define (defined-somewhere? name)
  (or (defined? (string->symbol name)) (member name native-names)))

;; The part whose names must be there; "all" (the build's setting) checks every name.
(define own-share (or (getenv "PN_SCRIPT_SHARE") "launch"))

(test-begin "procedures-defined")
(for-each (lambda (entry)
            (let ((share (car entry)) (name (cadr entry)))
              (unless (defined-somewhere? name)
                (format #t "missing (~a): ~a\n" share name))
              (when (or (string=? own-share "all") (string=? share own-share))
                (test-assert name (defined-somewhere? name)))))
          listed)
(test-end "procedures-defined")

;; A script's definition of a name the program's module exports would hide
;; the program's procedure from every script and test loaded after it.
(test-begin "no-native-name-redefined")
(for-each (lambda (name)
            (test-assert name (not (module-local-variable (current-module) (string->symbol name)))))
          native-names)
(test-end "no-native-name-redefined")
