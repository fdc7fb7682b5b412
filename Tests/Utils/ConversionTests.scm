;;; Native values to and from Scheme: (convert-through type value) runs
;;; FromSCM<type> on the value (as argument 2 of convert-through) and ToSCM on
;;; the result.

(use-modules (rnrs bytevectors))

(define (error-of thunk)
  (catch #t
    (lambda () (thunk) 'no-error)
    (lambda (key subr message arguments rest)
      (list key subr (and (pair? arguments) (car arguments))))))

(define (through type value) (convert-through type value))
(define (refused type value) (error-of (lambda () (through type value))))

(test-begin "conversions")

(test-group "integers up to 64 bits, at their bounds and beyond"
  (for-each
   (lambda (type low high)
     (let ((name (symbol->string type)))
       (test-equal name low (through type low))
       (test-equal name high (through type high))
       (test-equal name '(out-of-range "convert-through" 2) (refused type (- low 1)))
       (test-equal name '(out-of-range "convert-through" 2) (refused type (+ high 1)))))
   '(int8 uint8 int16 uint16 int32 uint32 int64 uint64 long unsigned-long size)
   (list -128 0 -32768 0 (- (expt 2 31)) 0 (- (expt 2 63)) 0 (- (expt 2 63)) 0 0)
   (list 127 255 32767 65535 (- (expt 2 31) 1) (- (expt 2 32) 1) (- (expt 2 63) 1) (- (expt 2 64) 1)
         (- (expt 2 63) 1) (- (expt 2 64) 1) (- (expt 2 64) 1)))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'int32 1.5))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'int64 "12"))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'uint64 1/2)))

(test-group "reals"
  (test-equal 1.5 (through 'double 1.5))
  (test-equal 0.5 (through 'double 1/2))
  (test-equal 3.0 (through 'double 3))
  (test-assert (inexact? (through 'double 3)))
  (test-equal 0.5 (through 'float 0.5))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'double "1.5"))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'double 1+2i)))

(test-group "booleans: only #f and #nil are false"
  (test-equal #f (through 'bool #f))
  (test-equal #t (through 'bool 0))
  (test-equal #t (through 'bool '()))
  (test-equal #t (through 'bool ""))
  (test-equal #t (through 'bool 'x)))

(test-group "characters and texts"
  (test-equal #\A (through 'char #\A))
  (test-equal #\é (through 'char #\é))
  (test-equal '(out-of-range "convert-through" 2) (refused 'char #\€))
  (test-equal "é😀 text" (through 'string "é😀 text"))
  (test-equal "" (through 'string ""))
  (test-equal "a\x00b" (through 'string "a\x00b"))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'string 'text)))

(test-group "texts with invalid UTF-8 are repaired on their way in"
  (test-equal "A\uFFFDB" (native-text #vu8(#x41 #x80 #x42)))
  (test-equal "x\uFFFD" (native-text #vu8(#x78 #xE2)))
  (test-equal "\uFFFD\uFFFD" (native-text #vu8(#xC0 #xAF)))
  (test-equal "\uFFFD\uFFFD\uFFFD" (native-text #vu8(#xED #xA0 #x80)))
  (test-equal "é" (native-text #vu8(#xC3 #xA9))))

(test-group "symbols and keywords"
  (test-eq 'abc (through 'symbol 'abc))
  (test-eq (string->symbol "with space") (through 'symbol (string->symbol "with space")))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'symbol "abc"))
  (let ((result (through 'keyword #:level)))
    (test-equal "level" (car result))
    (test-eq #:level (cdr result))))

(test-group "byte strings"
  (let ((one (bytes->scheme-string #vu8(#xE9))))
    (test-equal 1 (string-length one))
    (test-equal 233 (char->integer (string-ref one 0)))
    (test-equal #vu8(#xE9) (scheme-string->bytes one)))
  (test-equal #vu8(#xAC) (scheme-string->bytes (string (integer->char 8364))))
  (test-equal "" (bytes->scheme-string #vu8()))
  (let ((all (u8-list->bytevector (iota 256))))
    (test-equal all (scheme-string->bytes (bytes->scheme-string all)))))

(test-group "lists and association lists"
  (test-equal '(1 2 3) (through 'list-int '(1 2 3)))
  (test-equal '() (through 'list-int '()))
  (test-equal '("a" "é") (through 'list-string '("a" "é")))
  (test-equal '(1 2) (through 'list-scm '(1 2 . 3)))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'list-int '(1 "two")))
  (let ((circular (list 1 2 3)))
    (set-cdr! (cddr circular) circular)
    (test-equal '(wrong-type-arg "convert-through" 2) (refused 'list-int circular))
    (test-equal '(wrong-type-arg "convert-through" 2) (refused 'list-scm circular)))
  (test-equal '((a . "x") (b . "y")) (through 'alist-symbol-string '((a . "x") (b . "y"))))
  (test-equal '((1 . 2) ("k" . v)) (through 'alist-scm '((1 . 2) ("k" . v))))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'alist-symbol-string '((a . "x") b)))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'alist-symbol-string '(("a" . "x"))))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'alist-scm '((1 . 2) 3)))
  (test-equal '(5 . 6) (through 'pair-int64 '(5 . 6)))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'pair-int64 5))
  (test-equal '(1 "two" 3.0) (through 'tuple-int-string-double '(1 "two" 3)))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'tuple-int-string-double '(1 "two"))))

(test-group "lists of strings stop at the first tail that is not a pair"
  (test-equal '() (through 'list-string '()))
  (test-equal '("a" "b") (through 'list-string '("a" "b" . "c")))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'list-string '("a" 1))))

(test-group "lists of string pairs"
  (test-equal '(("a" . "b") ("c" . "d")) (through 'list-string-pair '(("a" . "b") ("c" . "d"))))
  (test-equal '(("a" . "b")) (through 'list-string-pair '(("a" . "b") . "tail")))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'list-string-pair '(("a" . 1))))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'list-string-pair '("a" ("c" . "d"))))
  (test-equal "the missing pair is reported as an assertion first"
    '("scm_is_pair(s)")
    (assertions-during (lambda () (through 'list-string-pair '("a" ("c" . "d")))))))

(test-group "name-value lists become association lists keyed by symbols"
  (test-equal '() (named->alist 'real '()))
  (test-equal '((prog . 0.5)) (named->alist 'real '(("prog" . 1/2))))
  (test-eq 'prog (caar (named->alist 'real '(("prog" . 0.5)))))
  (test-equal '((error . "timed out") (url . "http://127.0.0.1/é"))
              (named->alist 'text '(("error" . "timed out") ("url" . "http://127.0.0.1/é"))))
  (test-equal '((status . 200) (body . "ok") (status . 404))
              (named->alist 'mixed '(("status" . 200) ("body" . "ok") ("status" . 404))))
  (test-eq (string->symbol "with space") (caar (named->alist 'text '(("with space" . "x"))))))

(test-group "JSON-shaped values"
  (test-equal '((a . 2) (b . 1)) (through 'serial '((b . 1) (a . 2))))
  (test-equal '("x" "y") (through 'serial '("x" "y")))
  (test-equal "abc" (through 'serial 'abc))
  (test-equal '() (through 'serial (vector 1 2)))
  (test-equal '() (through 'serial '()))
  (test-equal 0.5 (through 'serial 1/2))
  (test-equal (- (expt 2 64) 1) (through 'serial (- (expt 2 64) 1)))
  (test-equal (- (expt 2 63)) (through 'serial (- (expt 2 63))))
  (test-equal '(out-of-range "convert-through" 2) (refused 'serial (expt 2 70)))
  (test-equal '(#t #f) (through 'serial '(#t #f)))
  (test-equal '((a . 2)) (through 'serial '((a . 1) (a . 2))))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'serial '((a . 1) 5)))
  (test-equal '(wrong-type-arg "convert-through" 2) (refused 'serial '((a . 1) ("b" . 2))))
  (let loop ((deep '()) (depth 0))
    (if (< depth 1001)
        (loop (list deep) (+ depth 1))
        (test-equal '(misc-error "convert-through" 1000) (refused 'serial deep))))
  (let ((circular (list 1 2)))
    (set-cdr! (cdr circular) circular)
    (test-equal '(wrong-type-arg "convert-through" 2) (refused 'serial circular)))
  (test-equal "{\"a\":\"é\",\"b\":[1,2.5,false,null]}" (json-text `((b 1 2.5 #nil ,*unspecified*) (a . "é"))))
  (test-equal '((a . 1) (b . ("x" #t))) (parse-json "{\"b\": [\"x\", true], \"a\": 1}")))

(test-group "selections"
  (test-equal '(((0 . 100) (200 . 300)) ()) (through 'selection '(((0 . 100) (200 . 300)) ())))
  (test-equal '(((0 . 300)) ()) (through 'selection '(((200 . 300) (0 . 100) (90 . 210)) ())))
  (test-equal '(() ()) (through 'selection '(((5 . 5)) ())))
  (test-equal '() (through 'selection '()))
  (test-equal '() (through 'selection 42))
  (test-equal 'wrong-type-arg (car (refused 'selection '((7))))))

(test-group "display and write forms"
  (test-equal "a\"b" (display-text "a\"b"))
  (test-equal "\"a\\\"b\"" (write-text "a\"b"))
  (test-equal "(1 x \"é\")" (write-text '(1 x "é"))))

(test-end "conversions")
