# A small C++ scanner shared by the lint scripts (awk -f scripts/cpp-code.awk -f <checker>).
# It reads sources line by line and tells comments, character literals, raw strings and digit
# separators apart from code. For every string literal it calls the checker's
# literal(text, line); for every line it calls code(text, line) with the line's code alone:
# comments dropped, each string literal left as "" and each character literal as 0. The checker
# ends with `END { ended(last); exit bad }`, so that a file the scanner misread fails the check.
#
# A file that ends inside a comment or a raw string was misread: say so rather than pass it.
function ended(name) {
  if (state == "code") return
  print name ": ends inside a " (state == "raw" ? "raw string" : "comment") "; the scanner misread it"
  bad = 2
}
FNR == 1 { if (NR > 1) ended(last); state = "code"; last = FILENAME }
{
  rest = $0
  out = ""
  while (rest != "") {
    if (state == "block") {
      i = index(rest, "*/")
      if (!i) { rest = ""; break }
      rest = substr(rest, i + 2)
      out = out " "
      state = "code"
      continue
    }
    if (state == "raw") {
      i = index(rest, rawEnd)
      if (!i) { raw = raw rest; rest = ""; break }
      literal(raw substr(rest, 1, i - 1), rawLine)
      rest = substr(rest, i + length(rawEnd))
      out = out "\"\""
      state = "code"
      continue
    }
    if (!match(rest, /\/\/|\/\*|["\047]/)) { out = out rest; break }
    pre = substr(rest, 1, RSTART - 1)
    tok = substr(rest, RSTART, RLENGTH)
    rest = substr(rest, RSTART + RLENGTH)
    out = out pre
    if (tok == "//") break
    if (tok == "/*") { state = "block"; continue }
    if (tok == "\047") {
      # A digit separator (1\0471000, 0xff\047ff) follows a number; a character literal anything else.
      if (match(pre, /[A-Za-z0-9_.]+$/) && substr(pre, RSTART, 1) ~ /[0-9]/) { out = out "0"; continue }
      if (match(rest, /^(\\.|[^\\\047])*\047/)) rest = substr(rest, RLENGTH + 1); else rest = ""
      out = out "0"
      continue
    }
    # A string: raw (R"delim(...)delim", with an optional u8, u, U or L before the R) or not.
    if (pre ~ /(^|[^A-Za-z0-9_])(u8|u|U|L)?R$/ && match(rest, /^[^ ()\\\t]*\(/)) {
      rawEnd = ")" substr(rest, 1, RLENGTH - 1) "\""
      rest = substr(rest, RLENGTH + 1)
      raw = ""
      rawLine = FNR
      state = "raw"
      continue
    }
    if (match(rest, /^(\\.|[^\\"])*"/)) {
      literal(substr(rest, 1, RLENGTH - 1), FNR)
      rest = substr(rest, RLENGTH + 1)
    } else {
      literal(rest, FNR)
      rest = ""
    }
    out = out "\"\""
  }
  if (state == "raw") raw = raw "\n"
  code(out, FNR)
}
