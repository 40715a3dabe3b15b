pragma Singleton
import QtQml
import Nimbra.Design

// The interface's texts: `Texts.get("key")` in a binding shows the key's text and follows the
// texts the engine is handed (another language, or the same one anew).
QtObject {
    readonly property string language: TextsObject.language

    function get(key) {
        // Reading the source's language ties the calling binding to each change of source.
        const current = TextsObject.language;
        return current !== undefined ? TextsObject.text(key) : key;
    }
}
