#pragma once

#include "audio/recording_file.h"

#include <optional>
#include <vector>

struct sf_private_tag; // libsndfile's SNDFILE

namespace zelvor::audio {

/// A recording file on disk: CAF of 32-bit float PCM through libsndfile, on a descriptor of our
/// own that is created exclusively, so an existing file is never opened or replaced. The header
/// is brought up to date with every write, so a crash leaves a file that plays up to its last
/// buffer.
///
/// Thread: as RecordingFile.
class CafRecordingFile final : public RecordingFile
{
public:
    /// Creates path and starts the file in the format; nameTaken when the name exists.
    static common::Expected<std::unique_ptr<RecordingFile>, RecordingFileError>
    create(const QString& path, const RecordingFormat& format);

    ~CafRecordingFile() override;
    CafRecordingFile(const CafRecordingFile&) = delete;
    CafRecordingFile& operator=(const CafRecordingFile&) = delete;

    common::Expected<void, QString> write(const common::AudioBuffer& buffer) override;
    std::uint64_t size() const override;

private:
    CafRecordingFile(int descriptor, sf_private_tag* file, int channels);

    const int m_descriptor;
    sf_private_tag* const m_file;
    const int m_channels;
    std::vector<float> m_interleaved;
    std::optional<QString> m_failure; // the first failed write's reason
};

} // namespace zelvor::audio
