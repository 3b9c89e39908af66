#pragma once

#include <cstdint>

#include "common/base/status.h"

namespace h264 {

/// A byte block that travels between the programs and the codec libraries, most often one NAL unit. Blocks are
/// arrays from `new[]`; the payload may start inside its owner block.
class PayloadIf {
public:
  virtual ~PayloadIf() = default;

  virtual int returnZero() const = 0;
  /// Holds `data`, which lies inside `owner` (`data` when null) of `ownerSize` bytes (`size` when 0). A different
  /// block that was held before is freed.
  virtual void assign(uint8_t* data, uint32_t size, uint8_t* owner = nullptr, uint32_t ownerSize = 0) = 0;
  /// Takes the block of `other`, which is left empty; the block held before is freed.
  virtual void takeFrom(PayloadIf& other) = 0;
  /// Hands the block to the caller and forgets it.
  virtual StatusCode detach(uint8_t*& data, uint32_t& size, uint8_t*& owner, uint32_t& ownerSize) = 0;
  /// Hands out a block that starts with the payload: the owner block itself, or a copy of the payload when it starts
  /// inside its block (which is then freed). An empty payload gives null and 0.
  virtual void release(uint8_t*& data, uint32_t& size) = 0;
  virtual void clear() = 0;
  virtual uint32_t getSize() const = 0;
  virtual uint32_t getDataSize() const = 0;

  virtual uint8_t* getData() const = 0;
  virtual uint8_t* getOwner() const = 0;
  virtual uint32_t getOwnerSize() const = 0;
};

/// The payload interface over a block that it owns.
class PayloadBuffer final : public PayloadIf {
public:
  PayloadBuffer() = default;
  ~PayloadBuffer() override;
  PayloadBuffer(const PayloadBuffer&) = delete;
  PayloadBuffer& operator=(const PayloadBuffer&) = delete;

  int returnZero() const override { return 0; }
  void assign(uint8_t* data, uint32_t size, uint8_t* owner = nullptr, uint32_t ownerSize = 0) override;
  void takeFrom(PayloadIf& other) override;
  StatusCode detach(uint8_t*& data, uint32_t& size, uint8_t*& owner, uint32_t& ownerSize) override;
  void release(uint8_t*& data, uint32_t& size) override;
  void clear() override;
  uint32_t getSize() const override { return m_uiSize; }
  uint32_t getDataSize() const override { return m_uiSize; }

  uint8_t* getData() const override { return m_pucData; }
  uint8_t* getOwner() const override { return m_pucOwner; }
  uint32_t getOwnerSize() const override { return m_uiOwnerSize; }

private:
  uint8_t* m_pucData = nullptr;
  uint8_t* m_pucOwner = nullptr;
  uint32_t m_uiSize = 0;
  uint32_t m_uiOwnerSize = 0;
};

/// A look at bytes that belong to someone else; it never frees anything.
class PayloadView {
public:
  PayloadView() = default;
  PayloadView(const uint8_t* data, uint32_t size, const uint8_t* owner = nullptr, uint32_t ownerSize = 0) {
    init(data, size, owner, ownerSize);
  }
  virtual ~PayloadView() = default;

  /// `owner` defaults to `data`, `ownerSize` to `size`.
  void init(const uint8_t* data, uint32_t size, const uint8_t* owner = nullptr, uint32_t ownerSize = 0);
  void copyTo(PayloadView& target) const;
  StatusCode clear();

  const uint8_t* getData() const { return m_pucData; }
  uint32_t getSize() const { return m_uiSize; }
  const uint8_t* getOwner() const { return m_pucOwner; }
  uint32_t getOwnerSize() const { return m_uiOwnerSize; }

private:
  const uint8_t* m_pucData = nullptr;
  const uint8_t* m_pucOwner = nullptr;
  uint32_t m_uiSize = 0;
  uint32_t m_uiOwnerSize = 0;
};

/// A view with one word more: the element of the encoder's access-unit lists. The list's owner frees the block.
class TaggedPayloadView : public PayloadView {
public:
  TaggedPayloadView() = default;
  ~TaggedPayloadView() override = default;

  int m_iTag = 0;
};

}  // namespace h264
