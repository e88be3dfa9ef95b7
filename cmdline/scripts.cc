// The completion scripts. Each one runs the program's completion request
// with the words before the cursor and the word being completed, reads one
// candidate per line ("value" or "value<TAB>description") and a last line
// ":N" with the directive bits, and hands the candidates to its shell.

#include <string>

#include "base/ascii.h"
#include "cmdline/complete.h"

namespace ravlo::cmdline {
namespace {

// The directive starts at 1, so a program that fails or prints no final ":N" line offers nothing.
// Bits: 1 error, 2 no space, 4 no files, 8 keep order. The "-n =:" keeps words containing "=" or
// ":" whole, where bash would split them. A lone candidate is inserted, so it loses its
// description and is quoted with %q. Several are only listed: with "get" and "group" the width is
// 5, so "get" gets two spaces of padding before its description.
constexpr std::string_view kBash = R"SCRIPT(# bash completion for @PROGRAM@
# Load it with: source <(@PROGRAM@ completion bash)

__@IDENT@_complete() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: cur words cword
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local -a lines
    mapfile -t lines < <("${words[0]}" @REQUEST@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null)
    local directive=1
    if (( ${#lines[@]} )) && [[ ${lines[-1]} =~ ^:([0-9]+)$ ]]; then
        directive=${BASH_REMATCH[1]}
        unset 'lines[-1]'
    else
        lines=()
    fi

    COMPREPLY=()
    (( directive & 1 )) && return 0
    (( directive & 2 )) && compopt -o nospace 2>/dev/null
    (( directive & 8 )) && compopt -o nosort 2>/dev/null

    if (( ${#lines[@]} == 0 )); then
        (( directive & 4 )) && return 0
        if declare -F _filedir >/dev/null 2>&1; then
            _filedir
        else
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi
        return 0
    fi

    if (( ${#lines[@]} == 1 )); then
        COMPREPLY=("$(printf '%q' "${lines[0]%%$'\t'*}")")
        return 0
    fi

    # Several candidates: bash shows them as a list, so put each description
    # in parentheses after its value, the values padded to one width.
    local line value width=0
    for line in "${lines[@]}"; do
        value=${line%%$'\t'*}
        (( ${#value} > width )) && width=${#value}
    done
    for line in "${lines[@]}"; do
        value=${line%%$'\t'*}
        if [[ $line == *$'\t'* ]]; then
            COMPREPLY+=("$(printf '%-*s  (%s)' "$width" "$value" "${line#*$'\t'}")")
        else
            COMPREPLY+=("$value")
        fi
    done
}

complete -F __@IDENT@_complete @PROGRAM@
)SCRIPT";

// The Q flags remove the quoting, since zsh keeps words as typed, and the "@" keeps each word a
// separate argument. _describe splits value from description at the first bare colon, so colons in
// values are escaped: "a:b" described as "x" becomes "a\:b:x". -V keeps the given order, and -S
// with an empty suffix drops the space. Returning 1 reports that nothing was added. The block at
// the end needs an autoloaded file to be named "_" plus the program name, as the loading help
// does; otherwise it only registers the function.
constexpr std::string_view kZsh = R"SCRIPT(#compdef @PROGRAM@
# zsh completion for @PROGRAM@
# Load it with: source <(@PROGRAM@ completion zsh)

_@IDENT@() {
    local -a lines candidates describe_options add_options
    local line value directive=1
    lines=("${(@f)$(${words[1]} @REQUEST@ "${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}" 2>/dev/null)}")
    if [[ ${lines[-1]} == :<-> ]]; then
        directive=${lines[-1]#:}
        lines[-1]=()
    else
        lines=()
    fi

    (( directive & 1 )) && return 1
    (( directive & 2 )) && add_options+=(-S '')
    (( directive & 8 )) && describe_options+=(-V)

    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        value=${line%%$'\t'*}
        value=${value//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            candidates+=("$value:${line#*$'\t'}")
        else
            candidates+=("$value")
        fi
    done

    if (( ${#candidates} )); then
        _describe "${describe_options[@]}" -t @IDENT@-candidates '@PROGRAM@' candidates \
            "${add_options[@]}"
    elif (( ! (directive & 4) )); then
        _files
    else
        return 1
    fi
}

if [[ $funcstack[1] == _@PROGRAM@ ]]; then
    # Autoloaded from a file in $fpath: this is the first completion.
    _@IDENT@ "$@"
else
    compdef _@IDENT@ @PROGRAM@
fi
)SCRIPT";

// The quotes around $current keep an empty word as an argument, which the request needs. Bits are
// read by arithmetic: for 12, 12 % 2 is 0, so no error; 12 / 4 is 3, odd, so no files; 12 / 2 is
// 6, even, so a space may follow. Bit 8 is not read, because -k always keeps the program's order.
// -f turns off fish's own file names, so paths appear only through __fish_complete_path. The -e
// line first removes completions registered earlier for the program.
constexpr std::string_view kFish = R"SCRIPT(# fish completion for @PROGRAM@
# Load it with: @PROGRAM@ completion fish | source

function __@IDENT@_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l program $tokens[1]
    set -e tokens[1]
    set -l lines ($program @REQUEST@ $tokens "$current" 2>/dev/null)

    set -l directive 1
    if string match -qr '^:[0-9]+$' -- "$lines[-1]"
        set directive (string sub -s 2 -- $lines[-1])
        set -e lines[-1]
    else
        set lines
    end

    if test (math "$directive % 2") -eq 1
        return
    end
    if test (count $lines) -eq 0
        if test (math "floor($directive / 4) % 2") -eq 0
            __fish_complete_path "$current"
        end
        return
    end
    if test (count $lines) -eq 1; and test (math "floor($directive / 2) % 2") -eq 1
        # fish puts a space after a lone candidate; a second one that only
        # differs at its end makes it insert the common part alone.
        set -l value (string split -m 1 \t -- $lines[1])[1]
        set -a lines "$value."
    end
    printf '%s\n' $lines
end

# The program already orders the candidates.
complete -c @PROGRAM@ -e
complete -c @PROGRAM@ -f -k -a '(__@IDENT@_complete)'
)SCRIPT";

// Words are told apart by offset: in "tool get a" with the cursor at 10, "get" ends at 8 and is
// passed on, while "a" ends at 10, stops the loop and goes in as $wordToComplete. The @() around
// the call keeps a single output line an array, so $lines[-1] is a line and not a character. The
// value stands in for a missing description because CompletionResult refuses an empty tooltip.
// Values with spaces or special characters are put in single quotes, inner ones doubled: "it's" is
// inserted as 'it''s', but listed unquoted.
constexpr std::string_view kPowerShell = R"SCRIPT(# PowerShell completion for @PROGRAM@
# Load it with: @PROGRAM@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName '@PROGRAM@', '@PROGRAM@.exe' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    function TextOf($element) {
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            return $element.Value
        }
        return $element.Extent.Text
    }

    $elements = $commandAst.CommandElements
    $program = TextOf $elements[0]
    $request = @('@REQUEST@')
    foreach ($element in ($elements | Select-Object -Skip 1)) {
        # The word under the cursor is passed on its own, below.
        if ($element.Extent.EndOffset -ge $cursorPosition) { break }
        $request += TextOf $element
    }
    # Before 7.3, PowerShell drops empty arguments to native programs.
    if ($wordToComplete -eq '' -and ($PSVersionTable.PSVersion -lt [version]'7.3' -or
            $PSNativeCommandArgumentPassing -eq 'Legacy')) {
        $request += '""'
    } else {
        $request += $wordToComplete
    }

    $lines = @(& $program @request 2>$null)
    $directive = 1
    if ($lines.Count -gt 0 -and $lines[-1] -match '^:(\d+)$') {
        $directive = [int]$Matches[1]
        if ($lines.Count -gt 1) { $lines = $lines[0..($lines.Count - 2)] } else { $lines = @() }
    } else {
        $lines = @()
    }

    # An empty string keeps PowerShell from offering file names instead.
    if ($directive -band 1) { return '' }
    if ($lines.Count -eq 0) {
        if ($directive -band 4) { return '' }
        return
    }

    $candidates = foreach ($line in $lines) {
        $parts = $line -split "`t", 2
        $description = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $parts[0] }
        [pscustomobject]@{ Value = $parts[0]; Description = $description }
    }
    if (-not ($directive -band 8)) { $candidates = $candidates | Sort-Object Value }

    foreach ($candidate in $candidates) {
        $text = $candidate.Value
        if ($text -match '[\s''"`$(){}@;,|&<>]') { $text = "'" + ($text -replace "'", "''") + "'" }
        # PowerShell adds no space after a completion, whatever no-space says.
        [System.Management.Automation.CompletionResult]::new(
            $text, $candidate.Value, 'ParameterValue', $candidate.Description)
    }
}
)SCRIPT";

// The marker must not be empty, as an empty one is found at every position and the loop would not
// end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains the marker is not
  // expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string completionScript(std::string_view shell, std::string_view program, bool descriptions) {
  // A shell outside kShells falls through to the PowerShell script instead of failing.
  std::string script(shell == "bash"   ? kBash
                     : shell == "zsh"  ? kZsh
                     : shell == "fish" ? kFish
                                       : kPowerShell);
  // Shell function names take letters, digits and underscores.
  std::string ident(program);
  // "my-tool" becomes "my_tool". The loop goes byte by byte, so a character of several UTF-8 bytes
  // turns into as many underscores.
  for (char& c : ident) {
    if (!isLetterASCII(c) && !isDigitASCII(c)) c = '_';
  }
  replaceAll(script, "@REQUEST@", descriptions ? kCompleteRequest : kCompleteRequestNoDesc);
  replaceAll(script, "@IDENT@", ident);
  // The program's name goes in last, so text in it that looks like another placeholder is left
  // alone. The identifier cannot contain one, as its "@" signs have become underscores.
  replaceAll(script, "@PROGRAM@", program);
  return script;
}

}  // namespace ravlo::cmdline
