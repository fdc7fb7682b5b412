;;; to-json and from-json: the edge cases, a table of values read back by jq
;;; and python3, documents written by python3 -m json.tool, and the refusals.

(use-modules (ice-9 match) (ice-9 popen) (ice-9 textual-ports) (srfi srfi-1))

(define (raised thunk)
  (catch #t (lambda () (thunk) 'returned) (lambda (key . args) (cons key args))))
(define (raised-key thunk)
  (let ((r (raised thunk))) (if (pair? r) (car r) r)))
;; (key procedure message) of an error.
(define (raised-head thunk)
  (let ((r (raised thunk))) (if (pair? r) (list (car r) (cadr r) (caddr r)) r)))

;; A new temporary file holding `text` in UTF-8; its path.
(define (write-temporary text)
  (let* ((port (mkstemp! (string-copy "/tmp/pn-json-test-XXXXXX")))
         (path (port-filename port)))
    (set-port-encoding! port "UTF-8")
    (put-string port text)
    (close-port port)
    path))

;; Runs program with args (an argument vector), its standard input read from
;; a file holding `input`; gives (exit-status . standard-output).
(define (run-tool input program . args)
  (let* ((path (write-temporary input))
         (pipe (with-input-from-file path (lambda () (apply open-pipe* OPEN_READ program args))))
         (output (begin (set-port-encoding! pipe "UTF-8") (get-string-all pipe)))
         (status (status:exit-val (close-pipe pipe))))
    (delete-file path)
    (cons status output)))

(define (table . entries)
  (let ((t (make-hash-table)))
    (for-each (lambda (e) (hash-set! t (car e) (cdr e))) entries)
    t))

;; Hash tables as association lists sorted by key, recursively, for comparing.
(define (plain value)
  (cond ((hash-table? value)
         (sort (hash-map->list (lambda (k v) (cons k (plain v))) value)
               (lambda (a b) (string<? (car a) (car b)))))
        ((pair? value) (map plain value))
        (else value)))

(test-begin "json")

;; A child closes every descriptor below this limit before it runs.
(call-with-values (lambda () (getrlimit 'nofile)) (lambda (soft hard) (setrlimit 'nofile (min 1024 soft) hard)))

(test-group "to-json edge cases"
  (for-each
   (match-lambda
     ((value text) (test-equal (format #f "~s" value) text (to-json value))))
   `(((1 2.5 #t) "[1,2.5,true]")
     (() "[]")
     (#f "false")
     (,(expt 2 32) "4294967296")
     (1/2 "0.5")
     (3.0 "3.0")
     (("a" a #:a) "[\"a\",\"a\",\"a\"]")
     (#nil "[]")
     (,(table '(a . 1)) "{\"a\":1}")
     ("a\x00b\n\"\\" "\"a\\u0000b\\n\\\"\\\\\"")
     (-42 "-42")
     (,(- (expt 2 63)) "-9223372036854775808"))))

(test-group "to-json refusals"
  (for-each
   (match-lambda
     ((name value message)
      (test-equal name (list 'to-json-error "to-json" message) (raised-head (lambda () (to-json value))))))
   `(("an association list" ((a . 1)) "Can't convert dotted list to json.")
     ("a character" #\a "SCMToValue, unhandled type")
     ("a vector" #(1 2) "SCMToValue, unhandled type")
     ("the unspecified value" ,(if #f #f) "SCMToValue, unhandled type")
     ("a procedure in a list" (1 ,car) "SCMToValue, unhandled type")
     ("NaN" ,(/ 0. 0.) "Can't convert +nan.0 to json.")
     ("+inf.0" (1 ,(/ 1. 0.)) "Can't convert +inf.0 to json.")
     ("-inf.0" ,(/ -1. 0.) "Can't convert -inf.0 to json.")
     ("a number as a key" ,(table '(1 . 2)) "Can't convert the hash-table key 1 to json: keys are strings, symbols or keywords.")
     ("a list as a key" ,(table '((a) . 2)) "Can't convert the hash-table key (a) to json: keys are strings, symbols or keywords.")
     ("the value before the key" ,(table (cons 1 #\x)) "SCMToValue, unhandled type")))
  (let ((circular (list 1 2 3)))
    (set-cdr! (cddr circular) circular)
    (test-equal "a circular list" '(to-json-error "to-json" "Can't convert circular list to json.")
      (raised-head (lambda () (to-json circular)))))
  (let ((self (list 1)))
    (set-car! self self)
    (test-equal "a list holding itself" 'to-json-error (raised-key (lambda () (to-json self)))))
  (let ((nested (fold (lambda (i acc) (list acc)) '() (iota 2000))))
    (test-equal "2,000 nested lists"
      '(to-json-error "to-json" "Can't convert to json: nesting deeper than 1000 levels.")
      (raised-head (lambda () (to-json nested)))))
  (test-equal "1,000 nested lists are written" (string-append (make-string 1000 #\[) (make-string 1000 #\]))
    (to-json (fold (lambda (i acc) (if (null? acc) '(()) (list acc))) '() (iota 999))))
  (test-equal "beyond 64 bits: the interpreter's range error" 'out-of-range
    (raised-key (lambda () (to-json (list 1 (expt 2 64))))))
  (test-equal "a non-real number: the interpreter's type error" 'wrong-type-arg
    (raised-key (lambda () (to-json (list (make-rectangular 1 2)))))))

;; (value python-literal): what json.load gives for the text, as a Python value.
(define values-table
  `((0 "0") (-1 "-1") (2147483647 "2147483647") (4294967295 "4294967295")
    (,(expt 2 40) "2**40") (,(- (expt 2 63) 1) "2**63-1") (,(- (expt 2 63)) "-2**63")
    (2.5 "2.5") (-0.125 "-0.125") (1e300 "1e300") (1e-300 "1e-300") (0.1 "0.1") (-0.0 "-0.0")
    (1/3 "1/3") (7.0 "7.0") (123456.789 "123456.789")
    (#t "True") (#f "False") (() "[]") (#nil "[]")
    ("" "''") ("plain" "'plain'") ("é ü 漢字 🎵" "'é ü 漢字 🎵'") ("tab\tnew\nline" "'tab\\tnew\\nline'")
    ("quote \" back \\ slash /" "'quote \" back \\\\ slash /'") ("\x01\x1f" "'\\x01\\x1f'")
    ("a\x00b" "'a\\x00b'") (symbol "'symbol'") (,(string->symbol "with space") "'with space'") (#:key "'key'")
    ((1 2 3) "[1, 2, 3]") ((1 "two" 3.5 #f ()) "[1, 'two', 3.5, False, []]") ((((()))) "[[[[]]]]")
    ((a (b (c))) "['a', ['b', ['c']]]") ((#t #f) "[True, False]")
    (,(table) "{}") (,(table '("a" . 1)) "{'a': 1}") (,(table '(b . (1 2)) '(#:c . "x")) "{'b': [1, 2], 'c': 'x'}")
    (,(table (cons "n" (table (cons "m" (table))))) "{'n': {'m': {}}}")
    (,(list (table '(x . 1)) (table '(y . 2))) "[{'x': 1}, {'y': 2}]")
    (,(table (cons "é" "ü")) "{'é': 'ü'}")
    (,(table (cons "list" (list 1 (table '(deep . #t))))) "{'list': [1, {'deep': True}]}")
    (,(iota 100) "list(range(100))") (,(make-list 3 "s") "['s', 's', 's']")
    ((0.5 0.25 0.125) "[0.5, 0.25, 0.125]") (,(exact->inexact (expt 2 60)) "float(2**60)")
    (5e-324 "5e-324") (1.7976931348623157e308 "1.7976931348623157e308")
    ((()) "[[]]") (,(make-string 3000 #\z) "'z'*3000")))

(define same-structure
  "import json, sys
lines = open(sys.argv[1], encoding='utf-8').read().splitlines()
bad = [str(i) for i, (line, literal) in enumerate(zip(lines, sys.argv[2:]))
       if json.dumps(json.loads(line), sort_keys=True) != json.dumps(eval(literal), sort_keys=True)]
print(' '.join(bad))
sys.exit(3 if bad or len(lines) != len(sys.argv) - 2 else 0)")

;; One run of each tool for the whole table: a spawn costs more than the check.
(test-group "jq and python3 read what to-json writes"
  (test-equal "fifty values" 50 (length values-table))
  (let* ((texts (map (lambda (row) (to-json (car row))) values-table))
         (lines (string-append (string-join texts "\n") "\n"))
         (jq (run-tool lines "jq" "-c" "."))
         (path (write-temporary lines))
         (python (apply run-tool "" "python3" "-c" same-structure path (map cadr values-table))))
    (delete-file path)
    (test-equal "jq . accepts every text" 0 (car jq))
    (test-equal "jq read fifty values" 50 (length (string-split (string-trim-right (cdr jq)) #\newline)))
    (test-equal "python3 reads every text as expected (rows that differ)" '(0 . "\n") python)))

(test-group "from-json edge cases"
  (let ((text "{\"a\":1,\"b\":[true,null]}"))
    (test-equal '(("b" #t ()) ("a" . 1)) (from-json text #t))
    (test-equal '(("a" . 1) ("b" #t ())) (plain (from-json text)))
    (test-equal '(("a" . 1) ("b" #t ())) (plain (from-json text #f))))
  (for-each
   (match-lambda
     ((text expected)
      (test-equal (format #f "from-json ~s" text) expected (from-json text))))
   `(("not json" ()) ("null" ()) ("3000000000" 3000000000) ("1.5" 1.5) ("-5" -5) ("[1,]" ()) ("[1] x" ())
     ("18446744073709551615" 18446744073709551615) (" \"\\u00e9\\ud83c\\udfb5\" " "é🎵") ("\"\\ud800\"" ())
     ("\"a\\u0000b\"" "a") ("[1e2,-0,2]" (100.0 0 2))
     ("[0.0e-30,0.00e-40,-0.0e-25,4.9e-324]" (0.0 0.0 -0.0 4.9e-324)) ("1e400" ()) ("NaN" ()) ("// c\n1" ()) ("" ())))
  (let* ((state (seed->random-state 7))
         (numbers (map (lambda (i) (* (- (random 2e6 state) 1e6) (expt 10. (- (random 590 state) 300)))) (iota 5000)))
         (text (string-append "[" (string-join (map number->string numbers) ",") "]")))
    (test-equal "decimal fractions read back as the nearest double" 0
      (count (lambda (a b) (not (eqv? a b))) numbers (from-json text))))
  (test-equal "exactness" '(#t #f) (map exact? (from-json "[3000000000,1.5]")))
  (test-equal "a repeated name keeps its last value" '(("k" . 2)) (plain (from-json "{\"k\":1,\"k\":2}")))
  (test-equal "a repeated name in an association list" '(("k" . 2) ("k" . 1)) (from-json "{\"k\":1,\"k\":2}" #t))
  (test-equal "a text with NUL ends there" '(1) (from-json "[1]\x00garbage"))
  (test-equal "100,000 nested arrays" '()
    (from-json (string-append (make-string 100000 #\[) (make-string 100000 #\]))))
  (test-equal "1,001 nested arrays" '()
    (from-json (string-append (make-string 1001 #\[) (make-string 1001 #\]))))
  (test-equal "1,000 nested arrays"
    (fold (lambda (i acc) (list acc)) '() (iota 999))
    (from-json (string-append (make-string 1000 #\[) (make-string 1000 #\]))))
  (test-equal "a flag that is not a boolean"
    "No matching method for generic function `from_json'"
    (let ((r (raised (lambda () (from-json "1" 1))))) (and (pair? r) (caddr r))))
  (test-equal "a text that is not a string" 'misc-error (raised-key (lambda () (from-json 1))))
  (test-equal "three arguments" 'wrong-number-of-args (raised-key (lambda () (from-json "1" #t #t)))))

;; (compact text, association-list form, table form): python3 -m json.tool
;; rewrites the text indented, from-json reads that.
(define documents
  `(("{\"name\":\"x\",\"list\":[1,2.5,null,false],\"nested\":{\"a\":{\"b\":[]}},\"s\":\"\\u00e9\"}"
     (("s" . "é") ("nested" ("a" ("b"))) ("list" 1 2.5 () #f) ("name" . "x"))
     (("list" 1 2.5 () #f) ("name" . "x") ("nested" ("a" ("b"))) ("s" . "é")))
    ("[{\"id\":1},{\"id\":2,\"tags\":[\"a\",\"b\"]},{}]"
     ((("id" . 1)) (("tags" "a" "b") ("id" . 2)) ())
     ((("id" . 1)) (("id" . 2) ("tags" "a" "b")) ()))
    ("{\"big\":18446744073709551615,\"neg\":-9223372036854775808,\"e\":1e-7}"
     (("e" . 1e-7) ("neg" . -9223372036854775808) ("big" . 18446744073709551615))
     (("big" . 18446744073709551615) ("e" . 1e-7) ("neg" . -9223372036854775808)))))

(test-group "documents written by python3 -m json.tool"
  ;; One document of all three: python3 takes seconds to start on a busy machine.
  (let ((written (run-tool (string-append "[" (string-join (map car documents) ",") "]")
                           "python3" "-m" "json.tool")))
    (test-equal "json.tool succeeds" 0 (car written))
    (test-assert "json.tool indents" (string-contains (cdr written) "\n    "))
    (for-each
     (lambda (document alist-form table-form)
       (let ((text (car document)))
         (test-equal (format #f "~a as association lists" text) (cadr document) alist-form)
         (test-equal (format #f "~a as tables" text) (caddr document) (plain table-form))))
     documents (from-json (cdr written) #t) (from-json (cdr written)))
    (test-equal "flag #f makes tables too" (map caddr documents) (plain (from-json (cdr written) #f)))))

(test-group "round trip"
  (let ((value (list 1 "two" 3.5 (list #t #f) (table '("k" . (1 2))))))
    (test-equal (plain value) (plain (from-json (to-json value))))))

(test-end "json")
