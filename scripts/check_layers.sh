#!/usr/bin/env bash
# The layer check: every #include in the libraries and tools goes down or sideways within
# its own layer, never up or across, and a system header of one platform stands only in
# that platform's files. Prints one line a finding (file:line: what) and exits 1 on any.
#
#   scripts/check_layers.sh [ROOT]    ROOT: the tree to check (default: this checkout)
#
# The layers, lowest first, and what each may include besides itself:
#   platform  -                      pack    platform
#   server    pack platform          tools   pack platform
#   app       server pack platform
# cmake/civetweb/ (compiled inside CivetWeb) includes only its own files.
# A platform's files: those under a posix/, win32/ or gtk/ folder, or named
# <name>_posix.*, <name>_win32.*, <name>_gtk.* (GTK files are POSIX files too).
set -uo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root" || exit 2

declare -A may_include=(
    [platform]="platform"
    [pack]="pack platform"
    [server]="server pack platform"
    [tools]="tools pack platform"
    [app]="app server pack platform"
    [civetweb]=""
)
# Headers internal to one library: only that library's own files include them (its tests
# go through pack/pack_test_access.h, which the library itself never includes).
declare -A internal_to=(
    [pack/pack_layout.h]=pack
    [pack/pack_internal.h]=pack
    [pack/shared_index.h]=pack
)

posix_headers='^(unistd|fcntl|dirent|pthread|sched|poll|netdb|termios|dlfcn|pwd|grp|spawn|syslog|glib-unix)\.h$|^(sys|netinet|arpa|linux)/'
# The C runtime on Windows has these too.
crt_headers='^(fcntl\.h|sys/stat\.h|sys/types\.h)$'
win32_headers='^(windows|winsock2|ws2tcpip|wininet|urlmon|shellapi|shlobj|shlwapi|oleidl|ocidl|ole2|objbase|exdisp|exdispid|mshtml|mshtmhst|bcrypt|io|process|direct|commctrl|knownfolders|tlhelp32)\.h$'
gtk_headers='^(gtk|gdk|gio|webkit2|jsc|libsoup[-0-9.]*)/|^glib'

findings=0
finding() {
    echo "$1: $2"
    findings=$((findings + 1))
}

platform_of() {
    case $1 in
        */posix/* | *_posix.*) echo posix ;;
        */win32/* | *_win32.*) echo win32 ;;
        */gtk/* | *_gtk.*) echo gtk ;;
        *) echo shared ;;
    esac
}

# The layer a quoted include of `file` names: the folder of the file it reaches.
layer_of_include() {
    local file=$1 name=$2 dir
    dir=$(dirname "$file")
    if [[ -f $dir/$name ]]; then
        layer_of_file "$dir/$name"
    elif [[ $name == fernhollow/* ]]; then
        if [[ -f server/include/$name ]]; then
            echo server
        elif [[ -f app/include/$name ]]; then
            echo app
        else
            echo unknown
        fi
    elif [[ $name != */* && -n $(find "$(layer_folder "$file")" -name "$name" -print -quit) ]]; then
        layer_of_file "$file"  # one of the layer's own folders is on the include path
    else
        echo "${name%%/*}"
    fi
}

# cmake/civetweb/ is a layer of its own; the rest of cmake/ holds no sources of a layer.
layer_folder() {
    local path=${1#./}
    [[ $path == cmake/civetweb/* ]] && echo cmake/civetweb || echo "${path%%/*}"
}

layer_of_file() {
    local folder
    folder=$(layer_folder "$1")
    [[ $folder == cmake/civetweb ]] && echo civetweb || echo "$folder"
}

check_file() {
    local file=$1 layer platform line number name kind target allowed
    layer=$(layer_of_file "$file")
    platform=$(platform_of "$file")
    while IFS= read -r line; do
        number=${line%%:*}
        line=${line#*:}
        if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
            name=${BASH_REMATCH[1]}
            target=$(layer_of_include "$file" "$name")
            if [[ -n ${internal_to[$name]:-} && ${internal_to[$name]} != "$layer" ]]; then
                finding "$file:$number" "\"$name\" is internal to ${internal_to[$name]}/"
                continue
            fi
            [[ -z ${may_include[$layer]+set} ]] && continue  # tests, bench, examples
            [[ $target == "$layer" ]] && continue
            allowed=" ${may_include[$layer]} "
            if [[ $allowed != *" $target "* ]]; then
                finding "$file:$number" "$layer/ may not include \"$name\" ($target/)"
            fi
        elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
            [[ -z ${may_include[$layer]+set} ]] && continue
            name=${BASH_REMATCH[1]}
            kind=""
            if [[ $name =~ $gtk_headers ]]; then
                [[ $platform != gtk ]] && kind=GTK
            elif [[ $name =~ $win32_headers ]]; then
                [[ $platform != win32 ]] && kind=Windows
            elif [[ $name =~ $posix_headers ]]; then
                if [[ $platform == shared || ($platform == win32 && ! $name =~ $crt_headers) ]]; then
                    kind=POSIX
                fi
            fi
            [[ -n $kind ]] && finding "$file:$number" "<$name> is a $kind header outside that platform's files"
        elif [[ $line =~ ^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*(_WIN32|__linux__|__unix__|__APPLE__|__MINGW) ]]; then
            [[ -z ${may_include[$layer]+set} || $platform != shared ]] && continue
            [[ $layer == platform ]] && continue
            finding "$file:$number" "a platform condition outside platform/ and the platform files"
        fi
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*(include|if|ifdef|ifndef|elif)' "$file")
}

mapfile -t files < <(find app server pack platform tools cmake tests bench examples \
    -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.inl' -o -name '*.c' -o -name '*.in' \) \
    2>/dev/null | sort)
if ((${#files[@]} == 0)); then
    echo "check_layers: no sources below $root" >&2
    exit 2
fi
for file in "${files[@]}"; do
    check_file "$file"
done
if ((findings > 0)); then
    echo "check_layers: $findings finding(s); the rule is in CONTRIBUTING.md" >&2
    exit 1
fi
echo "check_layers: ${#files[@]} files, no finding"
