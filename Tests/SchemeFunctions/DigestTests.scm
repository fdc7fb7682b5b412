;;; md5 and md5-raw against md5sum of the same UTF-8 bytes.

(use-modules (ice-9 popen) (ice-9 textual-ports) (ice-9 binary-ports) (rnrs bytevectors) (srfi srfi-1))

(define (raised-key thunk)
  (catch #t (lambda () (thunk) 'returned) (lambda (key . args) key)))

(define strings
  (list "" "a" "abc" "message digest" "é" "漢字" "🎵 notes" (make-string 1000 #\x)
        "The quick brown fox jumps over the lazy dog" "line\nbreak\ttab" (string #\x7f #\x80 #\xff)))

;; md5sum of each byte string, one run for all: file i holds byte string i.
(define (md5sum-digests byte-strings)
  (let* ((paths (map (lambda (bytes)
                       (let* ((port (mkstemp! (string-copy "/tmp/pn-md5-test-XXXXXX"))) (path (port-filename port)))
                         (put-bytevector port bytes)
                         (close-port port)
                         path))
                     byte-strings))
         (pipe (apply open-pipe* OPEN_READ "md5sum" "--" paths))
         (output (get-string-all pipe)))
    (close-pipe pipe)
    (for-each delete-file paths)
    (map (lambda (line) (substring line 0 32)) (string-split (string-trim-right output) #\newline))))

(define (hex bytes)
  (string-concatenate (map (lambda (b) (string-pad (number->string b 16) 2 #\0)) (bytevector->u8-list bytes))))

(test-begin "digests")

(test-equal "md5 of each string is md5sum of its UTF-8 bytes" (md5sum-digests (map string->utf8 strings))
  (map md5 strings))
(test-equal "the empty string" "d41d8cd98f00b204e9800998ecf8427e" (md5 ""))
(test-equal "é digests its two UTF-8 bytes" (md5sum-digests (list #vu8(#xc3 #xa9))) (list (md5 "é")))
(for-each
 (lambda (s)
   (let ((raw (md5-raw s)))
     (test-assert (format #f "md5-raw of ~s is a bytevector" s) (bytevector? raw))
     (test-equal (format #f "md5-raw of ~s spells md5's digits" s) (md5 s) (hex raw))))
 strings)
(test-equal "a text is read up to its first NUL" (md5 "ab") (md5 "ab\x00cd"))
(test-equal "md5 of a non-string" 'wrong-type-arg (raised-key (lambda () (md5 42))))
(test-equal "md5-raw of a non-string" 'wrong-type-arg (raised-key (lambda () (md5-raw 'a))))

(test-end "digests")
